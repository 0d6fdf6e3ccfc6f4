#include "base/confined_path.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/paths.h"

namespace tarnbeck {
namespace fs = std::filesystem;

namespace {

fs::path real_path(const fs::path& path, std::error_code& error) {
  fs::path absolute = fs::absolute(path, error);
  if (error) return {};
  fs::path real = fs::weakly_canonical(absolute, error);
  if (!real.has_filename() && real.has_relative_path()) real = real.parent_path();
  return real;
}

bool lies_inside(const fs::path& path, const fs::path& root) {
  auto [in_root, in_path] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return in_root == root.end();
}

// The name's segments, or nothing when one of them would leave the root.
std::optional<std::vector<fs::path>> segments_of(std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::vector<fs::path> segments;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = std::min(text.find('/', start), text.size());
    std::string segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    // No file name holds a NUL; the host would read the name only up to it.
    if (segment == ".." || segment.find('\0') != std::string::npos) return std::nullopt;
    fs::path piece = utf8_path(segment);
    if (piece.has_root_name() || piece.has_root_directory()) return std::nullopt;
    segments.push_back(std::move(piece));
  }
  return segments;
}

bool is_missing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

}  // namespace

std::optional<fs::path> confined_path(const fs::path& root, std::string_view name) {
  std::error_code error;
  fs::path real_root = real_path(root, error);
  if (error) return std::nullopt;
  return confined_path_in_real_root(real_root, name);
}

std::optional<fs::path> confined_path_in_real_root(const fs::path& real_root, std::string_view name) {
  auto segments = segments_of(name);
  if (!segments) return std::nullopt;
  // Below a real root, a path without links is its own real path: each segment is looked at once
  // (nothing above the root again), and only a link sends the whole path through resolution.
  fs::path real = real_root;
  bool exists = true;
  for (const auto& segment : *segments) {
    real /= segment;
    if (!exists) continue;  // below a missing folder nothing can be a link
    std::error_code error;
    fs::file_status status = fs::symlink_status(real, error);
    if (error || status.type() == fs::file_type::not_found) {
      if (!error || is_missing(error)) {
        exists = false;
        continue;
      }
      return std::nullopt;
    }
    if (fs::is_symlink(status)) {
      fs::path joined = real_root;
      for (const auto& piece : *segments) joined /= piece;
      fs::path resolved = real_path(joined, error);
      if (error || !lies_inside(resolved, real_root)) return std::nullopt;
      return resolved;
    }
  }
  return real;
}

}  // namespace tarnbeck
