/*
 * Finds a file or folder by a relative path whose spelling may differ in letter case. The path is
 * split at slashes and walked one part at a time, each part looked up in the folder the part
 * before it gave, until a part has no match. An empty path gives the starting folder itself.
 */
#include "base/case_blind_path.h"

#include <string>

#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// The entry of `folder` named `part`, or the alphabetically first one equal to it without case.
std::optional<fs::path> find_part(const fs::path& folder, const std::string& part) {
  std::error_code error;
  fs::path exact = folder / utf8_path(part);
  if (fs::exists(exact, error)) return exact;
  const std::string wanted = to_lower_ascii(part);
  std::optional<fs::path> found;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path name = it->path().filename();
    // Directory order is not defined, so the smallest name is kept: of BOOT.WIM and Boot.wim the
    // first wins, whatever order they come in.
    if (to_lower_ascii(path_text(name)) == wanted && (!found || name < found->filename())) found = it->path();
  }
  return found;
}

}  // namespace

std::optional<fs::path> find_ignoring_case(const fs::path& folder, std::string_view relative) {
  fs::path current = folder;
  std::string rest(relative);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string part = rest.substr(0, slash);
    rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    // Refuses "..", and also a leading or doubled slash, since both leave an empty part.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    std::optional<fs::path> next = find_part(current, part);
    if (!next) return std::nullopt;
    current = *next;
  }
  return current;
}

std::optional<fs::path> find_file_ignoring_case(const fs::path& folder, std::string_view relative) {
  std::optional<fs::path> found = find_ignoring_case(folder, relative);
  std::error_code error;
  if (found && fs::is_regular_file(*found, error)) return found;
  return std::nullopt;
}

}  // namespace tarnbeck
