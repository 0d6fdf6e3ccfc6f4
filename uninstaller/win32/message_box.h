#pragma once

#include <windows.h>

#include <string>

namespace tarnbeck::uninstaller {

// A message box without owner.
int message_box(const std::string& text, const std::string& caption, UINT flags);

}  // namespace tarnbeck::uninstaller
