#pragma once

#include <optional>
#include <string>

namespace tarnbeck::uninstaller {

// The whole file, opened with read, write and delete sharing so that the engine or the launcher
// can still replace it meanwhile; nothing when it cannot be read.
std::optional<std::string> read_shared(const std::string& file);

}  // namespace tarnbeck::uninstaller
