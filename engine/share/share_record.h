#pragma once

#include <filesystem>
#include <string>

namespace tarnbeck {

// What the share step changed outside the install root, kept so that purging the package can
// undo it: one "keyword<TAB>value" line each, every line once, in `samba-share.record` of the
// install root. Keywords: config (a Samba configuration file used), share, account (a Samba
// account), created-account (a system account the step created), include (a configuration
// file it added "include = registry" to), media (a folder given the account's read ACL, below
// it too), passage (a folder given the account's search ACL).
std::filesystem::path share_record_file();

// Adds a line unless it is there; the file is replaced whole. A value with a line break or a
// tab, which the record cannot keep, fails with an error naming it.
void record_share_change(const std::string& keyword, const std::string& value);

}  // namespace tarnbeck
