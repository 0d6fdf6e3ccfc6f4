#include "base/files.h"

#include <cerrno>
#include <vector>

#include "base/paths.h"
#include "platform/sha256.h"
#include "platform/shared_file.h"

namespace tarnbeck {

std::uint64_t folder_size(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::uint64_t total = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
  for (; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    if (it->is_regular_file(entry_error)) {
      auto size = it->file_size(entry_error);
      if (!entry_error) total += size;
    }
  }
  return total;
}

std::string file_sha256(const std::filesystem::path& file) {
  std::error_code error;
  auto in = platform::open_for_reading(file, error);
  if (!in) throw std::system_error(error, "Could not read " + path_text(file));
  platform::Sha256 hash;
  std::vector<char> piece(1 << 20);
  errno = 0;
  while (*in) {
    in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (in->gcount() > 0) hash.update(piece.data(), static_cast<std::size_t>(in->gcount()));
  }
  if (in->bad()) fail_file_operation("read", file);
  return hash.hex_digest();
}

}  // namespace tarnbeck
