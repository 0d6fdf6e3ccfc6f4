/*
 * Builds the ordered list of files in which a link record is looked for. One function per platform
 * family lists the candidates, and link_record_candidates picks between them and drops repeats.
 * The order is the rule to keep: it sets the search order, and its first entry is also where the
 * record is written.
 */
#include "link/link_places.h"

#include <algorithm>
#include <string>

#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// Split in two so that callers can put the machine-wide halcrest-suite.json files between the
// parts: the one directly in the root ranks below them, those in its subfolders above.
std::vector<fs::path> install_root_candidates(const fs::path& root, bool first_part) {
  if (first_part)
    return {root / "link.json",
            root / "app" / "link.json",
            root / "data" / "link.json",
            root / "app" / "halcrest-suite.json",
            root / "data" / "halcrest-suite.json",
            root / "data" / "halcrest" / "halcrest-suite.json"};
  return {root / "halcrest-suite.json"};
}

std::vector<fs::path> windows_candidates(const LinkPlaces& places) {
  const fs::path& data = places.machine;
  const fs::path suite = data / "Halcrest Suite";
  std::vector<fs::path> paths = {suite / "Tarnbeck" / "link.json", suite / "link.json",
                                 data / "Tarnbeck" / "link.json"};
  for (const fs::path& path : install_root_candidates(places.install_root, true)) paths.push_back(path);
  for (const fs::path& path : {suite / "Tarnbeck" / "halcrest-suite.json", suite / "halcrest-suite.json",
                               data / "Tarnbeck" / "halcrest-suite.json"})
    paths.push_back(path);
  for (const fs::path& path : install_root_candidates(places.install_root, false)) paths.push_back(path);
  // Within each user folder both link.json places come before both halcrest-suite.json places.
  for (const fs::path& folder : places.user)
    for (const char* name : {"link.json", "halcrest-suite.json"}) {
      paths.push_back(folder / "Halcrest Suite" / "Tarnbeck" / name);
      paths.push_back(folder / "Tarnbeck" / name);
    }
  return paths;
}

std::vector<fs::path> posix_candidates(const LinkPlaces& places) {
  std::vector<fs::path> paths = {places.machine / "link.json"};
  for (const fs::path& path : install_root_candidates(places.install_root, true)) paths.push_back(path);
  paths.push_back(places.machine / "halcrest-suite.json");
  for (const fs::path& path : install_root_candidates(places.install_root, false)) paths.push_back(path);
  for (const fs::path& folder : places.user)
    for (const char* name : {"link.json", "halcrest-suite.json"}) paths.push_back(folder / "tarnbeck" / name);
  return paths;
}

}  // namespace

// The first of several equal paths stays, so removing repeats does not change the search order.
std::vector<fs::path> link_record_candidates(const LinkPlaces& places) {
  std::vector<fs::path> unique;
  std::vector<std::string> seen;
  for (const fs::path& path : places.windows ? windows_candidates(places) : posix_candidates(places)) {
    // The key serves only for comparison and the path is returned as it was built. On Windows
    // C:/Data/./link.json and c:/data/link.json share one key.
    std::string key = path_text(path.lexically_normal());
    if (places.windows) key = to_lower_ascii(key);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    unique.push_back(path);
  }
  return unique;
}

// The list is never empty, since both platform lists begin with a machine-wide link.json.
fs::path link_record_file(const LinkPlaces& places) { return link_record_candidates(places).front(); }

}  // namespace tarnbeck
