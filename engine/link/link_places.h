#pragma once

#include <filesystem>
#include <vector>

namespace tarnbeck {

// The folders where a link record may be kept on one host.
struct LinkPlaces {
  bool windows = false;
  // Machine-wide: %PROGRAMDATA% on Windows (C:/ProgramData when unset), /etc/tarnbeck elsewhere.
  std::filesystem::path machine;
  std::filesystem::path install_root;
  // Per user: %LOCALAPPDATA% and %APPDATA% where set on Windows; elsewhere the XDG configuration
  // folder ($XDG_CONFIG_HOME, else ~/.config) when one is known.
  std::vector<std::filesystem::path> user;
};

// The places of the host the engine runs on.
LinkPlaces this_host_link_places();

// The files that may hold the link record, in search order. On Windows the launcher's place
// comes first and paths equal but for case appear once; elsewhere the machine-wide record under
// /etc comes first, then the install root, then the user's.
std::vector<std::filesystem::path> link_record_candidates(const LinkPlaces& places);

// Where the machine-wide record is written: the first candidate.
std::filesystem::path link_record_file(const LinkPlaces& places);

}  // namespace tarnbeck
