#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarnbeck {

// Extracts a gzip-compressed tar archive into `folder`, reading it as a stream. Leading
// slashes are removed from member names. A member that would land outside the folder (a ".."
// step or a drive-qualified name), a link to an absolute path or outside the folder, a device
// or pipe member, or a member of another unsupported type fails the extraction with an error
// beginning "The archive member". Set-user, set-group and sticky bits and group and other write
// bits are dropped; the owner keeps read and write access so that the folder can be emptied.
// Links, hard and symbolic, are installed as copies of the file they name once everything
// else is extracted; links to folders or to nothing are left out. Nothing is ever written
// through a link.
void extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& folder);

// The member name as folder-relative components ("/a/./b" gives a, b); fails as above.
std::vector<std::string> member_components(const std::string& name);

// The folder-relative components a link member points to. A symbolic link's target is taken
// relative to the member's folder, a hard link's relative to the archive's top.
std::vector<std::string> link_components(const std::string& name, const std::string& target, bool hard_link);

}  // namespace tarnbeck
