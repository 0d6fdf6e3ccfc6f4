/*
 * Lists where a link record may stand on a POSIX host: one fixed machine folder, the program's own
 * folder and at most one configuration folder of the user.
 */
#include "link/link_places.h"

#include "base/settings.h"
#include "platform/environment.h"

namespace tarnbeck {

LinkPlaces this_host_link_places() {
  LinkPlaces places;
  places.windows = false;
  places.machine = "/etc/tarnbeck";
  places.install_root = app_dir();
  // XDG: a relative $XDG_CONFIG_HOME is to be ignored.
  auto config_home = platform::environment_folder("XDG_CONFIG_HOME");
  if (config_home && config_home->is_absolute()) {
    places.user.push_back(*config_home);
  } else if (auto home = platform::home_folder()) {
    // Without a home folder either, the user list stays empty.
    places.user.push_back(*home / ".config");
  }
  return places;
}

}  // namespace tarnbeck
