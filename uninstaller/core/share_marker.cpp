/*
 * Works out where the marker of a published media share lies and what it says, purely on text and
 * without touching a file. The caller passes the configuration text to share_marker_path, reads
 * the file at the returned path, and gives its text to published_share; the result then feeds
 * share_question. Malformed JSON does not throw here: it leads to the default folder or to no
 * share.
 */
#include "core/share_marker.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/removal_plan.h"

namespace tarnbeck::uninstaller {
namespace {

// Names that pass to net.exe as one plain argument.
bool usable_name(const std::string& name, const char* forbidden) {
  // The limit counts UTF-8 bytes, not characters.
  if (name.empty() || name.size() > 80) return false;
  return std::none_of(name.begin(), name.end(), [&](char c) {
    // Without the cast, UTF-8 bytes from 0x80 up could be negative and pass for control
    // characters.
    return static_cast<unsigned char>(c) < 0x20 || std::string_view(forbidden).find(c) != std::string_view::npos;
  });
}

// Computer names differ in case between sources, so "bench-pc" has to match "BENCH-PC". The casts
// are needed because tolower is undefined for negative values.
bool same_ascii_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A missing member and one of another type both give an empty string, so callers need a single
// check.
std::string text_member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// A Windows path made absolute against the install root, with "." and ".." resolved as text.
std::string absolute_folder(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  std::string root;
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
    root = path.substr(0, 2);
    path.erase(0, 2);
    // A drive without a following separator gets the install root's folder on that drive:
    // "D:media" becomes D:\Tarnbeck\media.
    if (path.empty() || path[0] != '\\') path = std::string(install_root).substr(2) + "\\" + path;
  } else if (path.rfind("\\\\", 0) == 0) {
    // One backslash stays in the root and the other is put back with the first part, so
    // \\nas\deploy keeps its leading pair.
    root = "\\";
    path.erase(0, 1);
  } else if (!path.empty() && path[0] == '\\') {
    root = std::string(install_root).substr(0, 2);
  } else {
    root = std::string(install_root).substr(0, 2);
    path = std::string(install_root).substr(2) + "\\" + path;
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  // Reaching path.size() yields one last empty part after a trailing separator, which is skipped
  // like the empty part before a leading one.
  while (at <= path.size()) {
    std::size_t end = std::min(path.find('\\', at), path.size());
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      // A ".." at the top has nothing to remove and is dropped, so the result cannot climb above
      // the drive.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string folder = root;
  for (const auto& part : parts) folder += "\\" + part;
  return folder;
}

}  // namespace

std::string share_marker_path(const std::string& config_text) {
  std::string media_root = "data\\windows";
  // With exceptions switched off, bad text gives a discarded value, which is not an object and so
  // leaves the default in place.
  nlohmann::json config = nlohmann::json::parse(config_text, nullptr, false);
  if (config.is_object()) {
    std::string configured = text_member(config, "windows_media_root");
    if (!configured.empty() && configured.find('\0') == std::string::npos) media_root = configured;
  }
  return absolute_folder(media_root) + "\\.share-ready.json";
}

std::optional<PublishedShare> published_share(const std::string& marker, const std::string& computer_name) {
  nlohmann::json object = nlohmann::json::parse(marker, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  PublishedShare share{text_member(object, "share_name"), ""};
  if (!usable_name(share.share_name, "\\/:*?\"<>|")) return std::nullopt;
  std::string account = text_member(object, "account");
  std::size_t separator = account.rfind('\\');
  // An empty computer name means the lookup failed; no account can then be shown to be local, so
  // none is kept.
  if (separator != std::string::npos && !computer_name.empty() &&
      same_ascii_text(account.substr(0, separator), computer_name)) {
    std::string user = account.substr(separator + 1);
    // A rejected user name only leaves the account out; the share itself is still returned.
    if (usable_name(user, "\\/:*?\"<>|[]=;,+@")) share.user_name = user;
  }
  return share;
}

std::string share_question(const PublishedShare& share, const std::string& computer_name) {
  std::string text = "Tarnbeck published the Windows media share \\\\" + computer_name + "\\" + share.share_name;
  if (!share.user_name.empty()) text += " for the local account " + share.user_name;
  text += ".\n\nAlso remove the share";
  text += share.user_name.empty() ? "" : ", the account";
  return text + " and its firewall rule?";
}

}  // namespace tarnbeck::uninstaller
