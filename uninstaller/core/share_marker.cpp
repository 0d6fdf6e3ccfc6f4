#include "core/share_marker.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace tarnbeck::uninstaller {
namespace {

// Names that pass to net.exe as one plain argument.
bool usable_name(const std::string& name, const char* forbidden) {
  if (name.empty() || name.size() > 80) return false;
  return std::none_of(name.begin(), name.end(), [&](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view(forbidden).find(c) != std::string_view::npos;
  });
}

bool same_ascii_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string text_member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::optional<PublishedShare> published_share(const std::string& marker, const std::string& computer_name) {
  nlohmann::json object = nlohmann::json::parse(marker, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  PublishedShare share{text_member(object, "share_name"), ""};
  if (!usable_name(share.share_name, "\\/:*?\"<>|")) return std::nullopt;
  std::string account = text_member(object, "account");
  std::size_t separator = account.rfind('\\');
  if (separator != std::string::npos && !computer_name.empty() &&
      same_ascii_text(account.substr(0, separator), computer_name)) {
    std::string user = account.substr(separator + 1);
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
