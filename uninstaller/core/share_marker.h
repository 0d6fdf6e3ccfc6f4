#pragma once

#include <optional>
#include <string>

namespace tarnbeck::uninstaller {

// What Tarnbeck's share tool published, as its marker in the share root records it.
struct PublishedShare {
  std::string share_name;
  std::string user_name;  // empty when the account belongs to another computer or is unusable
};

// Where the share marker lies: in the media root that config.json's `windows_media_root` names
// (given the file's text; "/" and "\\" both separate, a relative folder lies in the install
// root), or in C:\Tarnbeck\data\windows when the file or the member is missing or unusable.
// The share root holds this marker only when Tarnbeck's share tool published it.
std::string share_marker_path(const std::string& config_text);

// The share named by the marker text `marker`, or nothing when the text is not a marker of a
// usable share. The account is kept only when it is `computer_name`'s own ({computer}\{user}).
std::optional<PublishedShare> published_share(const std::string& marker, const std::string& computer_name);

// The question asked before the share, its account and its firewall rule are removed.
std::string share_question(const PublishedShare& share, const std::string& computer_name);

}  // namespace tarnbeck::uninstaller
