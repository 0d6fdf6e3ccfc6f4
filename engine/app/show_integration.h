#pragma once

#include <ostream>

#include "base/settings.h"

namespace tarnbeck {

// --show-integration: the deployment feed's address, its header and the report token (made and
// saved first when the configuration holds none).
void show_integration_details(Settings& settings, std::ostream& out);

}  // namespace tarnbeck
