#pragma once

#include <ctime>

namespace tarnbeck::platform {

// Thread-safe conversion to the local calendar time.
std::tm local_time(std::time_t when);

// Thread-safe conversion to the UTC calendar time.
std::tm utc_time(std::time_t when);

}  // namespace tarnbeck::platform
