#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnbeck::desktop {

// A payload entry name after lexical cleaning: "." and empty parts dropped, ".." applied,
// "/" and "\" both taken as separators.
struct CleanedName {
  std::vector<std::string> parts;  // the path below the install root, folder by folder
  std::string text;                // the parts joined by "\" ("." when there are none)
  bool rooted = false;             // the name began with a separator
  bool has_drive = false;          // a part holds ":" (a drive letter or an NTFS stream name)
};

CleanedName clean_entry_name(std::string_view name);

// Entries that are never extracted: names that climb out of the install root ("..", "..x"),
// absolute names (rooted, with a drive, or naming a stream), and names that clean to nothing.
bool skipped_entry(const CleanedName& name);

// An existing file under one of these names is left as it is when the payload is extracted
// again: the shipped defaults and everything under data\ and logs\ (case-sensitive).
bool kept_when_present(const CleanedName& name);

}  // namespace tarnbeck::desktop
