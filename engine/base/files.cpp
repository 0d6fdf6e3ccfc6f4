/*
 * Removes trees, sums folder sizes and hashes files. Removal works depth first and carries on past
 * failures, with one count and one first error passed down the recursion; the size sum skips what
 * it cannot read, while hashing throws.
 */
#include "base/files.h"

#include <cerrno>
#include <vector>

#include "base/paths.h"
#include "platform/sha256.h"
#include "platform/shared_file.h"

namespace tarnbeck {
namespace {

void keep_first(std::error_code& first, const std::error_code& error) {
  if (error && !first) first = error;
}

void remove_entry(const std::filesystem::path& path, std::uintmax_t& removed, std::error_code& first_error) {
  namespace fs = std::filesystem;
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder is not taken for a directory and
  // is removed as a single entry.
  fs::file_status status = fs::symlink_status(path, error);
  // Tested before the error, because a missing path can set an error code too.
  if (status.type() == fs::file_type::not_found) return;
  if (error) return keep_first(first_error, error);
  if (status.type() == fs::file_type::directory) {
    std::vector<fs::path> children;  // listed first: removing while iterating skips entries
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
      children.push_back(it->path());
    keep_first(first_error, error);
    for (const auto& child : children) remove_entry(child, removed, first_error);
  }
  if (fs::remove(path, error)) ++removed;
  // A folder whose child stayed fails here as not empty, but the child's earlier error is the one
  // kept.
  keep_first(first_error, error);
}

}  // namespace

std::uintmax_t remove_tree(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  std::uintmax_t removed = 0;
  remove_entry(path, removed, error);
  return removed;
}

std::uint64_t folder_size(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::uint64_t total = 0;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
  for (; !error && it != end; it.increment(error)) {
    // A separate code per entry, so one unreadable file does not end the walk through the loop's
    // own `error`.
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
    // The last read is usually short and fails the stream, yet still delivers bytes: a file of 1
    // MiB + 5 bytes gives 1048576 and then 5. They must be hashed before the loop tests the
    // stream.
    if (in->gcount() > 0) hash.update(piece.data(), static_cast<std::size_t>(in->gcount()));
  }
  // Reaching the end also sets the fail bit; only the bad bit tells a real read error from it.
  if (in->bad()) fail_file_operation("read", file);
  return hash.hex_digest();
}

}  // namespace tarnbeck
