/*
 * Lists where a link record may stand on Windows: the program data folder, the program's own
 * folder, then the user's local and roaming application data folders where set.
 */
#include "link/link_places.h"

#include "base/settings.h"
#include "platform/environment.h"

namespace tarnbeck {

LinkPlaces this_host_link_places() {
  LinkPlaces places;
  places.windows = true;
  auto program_data = platform::environment_folder("PROGRAMDATA");
  // An empty variable counts as unset.
  places.machine = program_data && !program_data->empty() ? *program_data : std::filesystem::path("C:/ProgramData");
  places.install_root = app_dir();
  for (const char* variable : {"LOCALAPPDATA", "APPDATA"}) {
    auto folder = platform::environment_folder(variable);
    if (folder && !folder->empty()) places.user.push_back(*folder);
  }
  return places;
}

}  // namespace tarnbeck
