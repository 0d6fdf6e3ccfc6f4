/*
 * Encrypts and decrypts byte strings with the Windows data protection calls. Both public methods
 * go through run, where a flag picks the direction, and report success as an empty Failure.
 */
#include "win32/windows_data_protection.h"

#include <windows.h>
#include <dpapi.h>

#include "utf16/windows_text.h"

namespace tarnbeck::desktop {
namespace {

using Call = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);

Failure run(const std::string& input, std::string& output, bool protect) {
  // The blob only borrows the caller's bytes; the const_cast is needed because pbData is not
  // const.
  DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
  DATA_BLOB out{};
  BOOL ok = protect ? CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return system_error_text(GetLastError());
  // Windows allocates the result, so it is copied out before LocalFree. On failure the output
  // string stays untouched.
  output.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return std::nullopt;
}

}  // namespace

Failure WindowsDataProtection::protect(const std::string& bytes, std::string& protected_bytes) {
  return run(bytes, protected_bytes, true);
}

Failure WindowsDataProtection::unprotect(const std::string& protected_bytes, std::string& bytes) {
  return run(protected_bytes, bytes, false);
}

}  // namespace tarnbeck::desktop
