#pragma once

#include <string>

namespace tarnbeck::platform {

// UTF-8 inside, UTF-16 only at Windows API calls.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace tarnbeck::platform
