/*
 * Collects the details of a share in one JSON object and saves it in the share's own root folder,
 * stamped with local time.
 */
#include "share/share_marker.h"

#include <ctime>

#include "base/json_files.h"
#include "base/paths.h"
#include "platform/local_time.h"

namespace tarnbeck {
namespace {

std::string sortable_local_time() {
  std::tm now = platform::local_time(std::time(nullptr));
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &now);
  return text;
}

}  // namespace

void write_share_marker(const ShareRequest& share, const std::string& computer_name) {
  // The request also carries the password, which stays out of the marker because the marker lies
  // in the shared folder.
  JsonObject marker;
  marker["configured"] = sortable_local_time();
  marker["computer_name"] = computer_name;
  marker["share_name"] = share.share_name;
  marker["path"] = path_text(share.root);
  marker["account"] = computer_name + "\\" + share.user_name;
  marker["access"] = "Read-only";
  save_json_object(share.root / ".share-ready.json", marker);
}

}  // namespace tarnbeck
