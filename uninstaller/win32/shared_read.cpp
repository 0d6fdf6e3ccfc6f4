/*
 * Reads a whole file into memory in blocks of 64 KiB, treating the content as plain bytes.
 */
#include "win32/shared_read.h"

#include <windows.h>

#include "utf16/windows_text.h"

namespace tarnbeck::uninstaller {

std::optional<std::string> read_shared(const std::string& file) {
  auto path = utf16_ptr(file);
  if (!path) return std::nullopt;
  HANDLE handle = CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[64 * 1024];
  DWORD got = 0;
  // Tells the end of the file, a successful read of zero bytes, from a failed read, after which
  // the partial content is dropped. An empty file therefore gives an empty string, not nothing.
  bool ok = true;
  while ((ok = ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) && got > 0) bytes.append(buffer, got);
  CloseHandle(handle);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace tarnbeck::uninstaller
