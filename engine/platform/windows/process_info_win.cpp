/*
 * Reports the process's rights, path and ID, and names the calling thread.
 */
#include "platform/process_info.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {

// Under UAC this is false for an administrator's process that has not been elevated.
bool runs_as_administrator() { return IsUserAnAdmin() != FALSE; }

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A path that does not fit is truncated and the buffer's full size returned, so the buffer
    // doubles from 260 to 520 and on until the length is smaller. A failure returns 0 and gives an
    // empty path.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

void set_thread_name(const char* name) {
  // SetThreadDescription exists from Windows 10 1607; look it up so older hosts still run.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up once, on the first call; where it is missing, naming a thread does nothing.
  static auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), widen(name).c_str());
}

}  // namespace tarnbeck::platform
