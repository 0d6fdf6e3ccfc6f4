#include "base/confined_path.h"

#include <algorithm>
#include <string>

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

}  // namespace

std::optional<fs::path> confined_path(const fs::path& root, std::string_view name) {
  std::string text(name);
  std::replace(text.begin(), text.end(), '\\', '/');
  fs::path joined = root;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = std::min(text.find('/', start), text.size());
    std::string segment = text.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return std::nullopt;
    fs::path piece = utf8_path(segment);
    if (piece.has_root_name() || piece.has_root_directory()) return std::nullopt;
    joined /= piece;
  }
  std::error_code error;
  fs::path real_root = real_path(root, error);
  if (error) return std::nullopt;
  fs::path real = real_path(joined, error);
  if (error || !lies_inside(real, real_root)) return std::nullopt;
  return real;
}

}  // namespace tarnbeck
