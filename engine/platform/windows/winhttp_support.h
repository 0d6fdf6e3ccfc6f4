#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace tarnbeck::platform {

// A WinHTTP session, connection or request handle, closed when it goes out of scope.
struct InternetHandle {
  HINTERNET handle = nullptr;
  ~InternetHandle() {
    if (handle) WinHttpCloseHandle(handle);
  }
};

// The system's text for a WinHTTP or Windows error code, with the code: "The operation timed
// out (error 12002)".
std::string winhttp_error_text(DWORD code);

}  // namespace tarnbeck::platform
