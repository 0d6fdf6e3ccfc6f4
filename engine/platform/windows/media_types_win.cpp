/*
 * Finds the media type registered for a file extension under HKEY_CLASSES_ROOT. The extension is
 * used as the key name unchanged, so it needs its leading dot, as in ".png".
 */
#include "platform/media_types.h"

#include <windows.h>

#include <vector>

#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {

std::optional<std::string> system_media_type(const std::string& extension) {
  const std::wstring key = widen(extension);
  DWORD size = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size < sizeof(wchar_t))
    return std::nullopt;
  // Registry sizes are in bytes: 20 bytes make 10 characters, plus one spare zero. Building text
  // from the pointer then stops at the first null.
  std::vector<wchar_t> value(size / sizeof(wchar_t) + 1);
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(value.data());
  if (text.empty()) return std::nullopt;
  return narrow(text);
}

}  // namespace tarnbeck::platform
