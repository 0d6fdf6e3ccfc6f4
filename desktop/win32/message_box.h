#pragma once

#include <windows.h>

#include <string>

namespace tarnbeck::desktop {

namespace box {
inline constexpr UINT error = 0x10;
inline constexpr UINT warning = 0x30;
inline constexpr UINT information = 0x40;
}  // namespace box

// A Windows message box; `owner` may be null.
int message_box(HWND owner, const std::string& text, const std::string& caption, UINT flags);

}  // namespace tarnbeck::desktop
