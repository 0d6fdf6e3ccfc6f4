#include "base/files.h"

#include <cerrno>
#include <fstream>
#include <vector>

#include "base/paths.h"
#include "platform/sha256.h"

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
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) fail_file_operation("read", file);
  platform::Sha256 hash;
  std::vector<char> piece(1 << 20);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (in.gcount() > 0) hash.update(piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) fail_file_operation("read", file);
  return hash.hex_digest();
}

}  // namespace tarnbeck
