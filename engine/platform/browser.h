#pragma once

#include <string>

namespace tarnbeck::platform {

// Opens the address in the default web browser; false when that could not be started.
bool open_in_browser(const std::string& url);

}  // namespace tarnbeck::platform
