/*
 * Normalizes archive entry names as pure text, without touching the disk, and classifies the
 * result. The two predicates expect a name that has already been cleaned, because they compare
 * against backslash-joined text with "." and ".." resolved.
 */
#include "core/entry_name.h"

namespace tarnbeck::desktop {

CleanedName clean_entry_name(std::string_view name) {
  CleanedName cleaned;
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  cleaned.rooted = !name.empty() && separator(name.front());
  std::size_t at = 0;
  // An index equal to the size still runs once, giving an empty last part that is dropped, as in
  // "data/".
  while (at <= name.size()) {
    std::size_t end = at;
    while (end < name.size() && !separator(name[end])) ++end;
    std::string part(name.substr(at, end - at));
    if (part == "..") {
      // With "a/../../c" the first ".." removes "a", the second has nothing to remove and is kept,
      // giving "..\c". A rooted name drops it instead.
      if (!cleaned.parts.empty() && cleaned.parts.back() != "..") {
        cleaned.parts.pop_back();
      } else if (!cleaned.rooted) {
        cleaned.parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      cleaned.parts.push_back(part);
    }
    at = end + 1;
  }
  std::string joined;
  for (const auto& part : cleaned.parts) {
    if (part.find(':') != std::string::npos) cleaned.has_drive = true;
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  if (cleaned.rooted) cleaned.text.push_back('\\');
  cleaned.text.append(joined.empty() && !cleaned.rooted ? std::string(".") : joined);
  return cleaned;
}

bool skipped_entry(const CleanedName& name) {
  if (name.rooted || name.has_drive || name.parts.empty()) return true;
  // Unresolved ".." parts can only stand at the front, so checking the first two characters finds
  // them.
  return name.text.size() >= 2 && name.text.compare(0, 2, "..") == 0;
}

bool kept_when_present(const CleanedName& name) {
  return name.text == "config.default.json" || name.text.rfind("data\\", 0) == 0 || name.text.rfind("logs\\", 0) == 0;
}

}  // namespace tarnbeck::desktop
