/*
 * Encrypts and decrypts byte strings with DPAPI. Both directions lend their input to the call
 * without copying it, copy the system-allocated result into a string and release it with
 * LocalFree.
 */
#include "platform/data_protection.h"

#include <windows.h>
#include <wincrypt.h>

namespace tarnbeck::platform {

bool has_data_protection() { return true; }

std::optional<std::string> unprotect_user_data(std::string_view blob) {
  if (blob.empty()) return std::nullopt;
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return std::nullopt;
  std::string data(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The system's plaintext buffer is wiped before it is freed; the returned string is a second
  // copy that this does not cover.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return data;
}

std::optional<std::string> protect_user_data(std::string_view data) {
  DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
  DATA_BLOB out{};
  // With this flag the call fails instead of showing a prompt.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return std::nullopt;
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return blob;
}

}  // namespace tarnbeck::platform
