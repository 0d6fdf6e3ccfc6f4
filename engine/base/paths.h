#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnbeck {

// Paths are built from and shown as UTF-8 text on every platform.
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_text(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Reads a whole file as bytes; fails with an error naming the file.
std::string read_file(const std::filesystem::path& file);

// Overwrites a file in place with the given bytes; fails with an error naming the file.
void write_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tarnbeck
