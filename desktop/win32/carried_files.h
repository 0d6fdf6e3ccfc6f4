#pragma once

#include "core/install.h"

namespace tarnbeck::desktop {

// The payload archive and the logo bitmap inside this program's image.
CarriedFiles carried_files();

}  // namespace tarnbeck::desktop
