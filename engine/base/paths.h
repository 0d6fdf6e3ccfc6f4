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

// Throws the std::system_error of a file operation that just failed: "Could not {action} {file}: "
// and the system's reason, which the file streams leave in errno (an input/output error when
// they left none). Clear errno before the operation.
[[noreturn]] void fail_file_operation(const char* action, const std::filesystem::path& file);

// Reads a whole file as bytes. Fails with a std::system_error naming the file and carrying the
// system's reason ("Could not read {file}: No such file or directory").
std::string read_file(const std::filesystem::path& file);

// Replaces a file with the given bytes atomically: they are written to a temporary file in the
// same folder and through to the disk, which then takes the file's name, so a reader or a crash sees the old content or
// the new one, never a part. Fails with a std::system_error naming the file and the system's
// reason; the temporary file is removed then.
void write_file(const std::filesystem::path& file, std::string_view bytes);

// The same for a file of secrets: the temporary file is made readable by its owner alone
// (mode 0600) before the bytes go in, so the secret is never readable by others.
void write_private_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tarnbeck
