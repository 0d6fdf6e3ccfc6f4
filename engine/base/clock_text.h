#pragma once

#include <ctime>
#include <string>

namespace tarnbeck {

// "2026-03-02T14:05:09Z": a UTC time in whole seconds, as every *_utc member is stored.
std::string utc_stamp(std::time_t when);

// A local time in the given strftime form, such as "%Y%m%d-%H%M%S".
std::string local_stamp(std::time_t when, const char* form);

}  // namespace tarnbeck
