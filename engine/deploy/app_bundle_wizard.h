#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "base/settings.h"
#include "deploy/console_dialogue.h"

namespace tarnbeck {

// The --create-app-bundle console wizard: asks for the installers, copies each into a new folder
// below app_bundles_root with its SHA-256 digest and writes bundle.json. A failure after the
// folder was made removes it again. `now` stamps the bundle's "created" member.
void create_app_bundle(const Settings& settings, const std::optional<std::string>& name, ConsoleDialogue& dialogue,
                       std::time_t now = std::time(nullptr));

// The first free folder below the root: the slug itself, then the slug with "-2", "-3" and so on.
std::filesystem::path first_free_folder(const std::filesystem::path& root, const std::string& slug);

}  // namespace tarnbeck
