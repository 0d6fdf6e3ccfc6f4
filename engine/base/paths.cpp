#include "base/paths.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tarnbeck {

void fail_file_operation(const char* action, const std::filesystem::path& file) {
  int reason = errno;
  std::error_code code =
      reason != 0 ? std::error_code(reason, std::generic_category()) : std::make_error_code(std::errc::io_error);
  throw std::system_error(code, std::string("Could not ") + action + " " + path_text(file));
}

std::string read_file(const std::filesystem::path& file) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) fail_file_operation("read", file);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail_file_operation("read", file);
  return bytes;
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) fail_file_operation("write", file);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) fail_file_operation("write", file);
}

}  // namespace tarnbeck
