#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/failure.h"

namespace tarnbeck::desktop {

// config.json as a generic object, member names in byte order.
struct ConfigMap {
  nlohmann::json object = nlohmann::json::object();
  Failure error;  // set when the file cannot be read or is not a JSON object; the object is then empty
};
ConfigMap load_config_map(const std::filesystem::path& file);

// The whole object with its members in byte order at every level, two spaces of indentation,
// one member or element per line, followed by `line_end`. Throws for a text that is not UTF-8.
std::string config_text(const nlohmann::json& object, std::string_view line_end);

// Copies the file's current bytes to `file` + ".bak" when it can be read; failures are ignored.
void back_up_file(const std::filesystem::path& file);

// Replaces the file's content as one step: the bytes go to a temporary file in the same folder,
// which then takes the file's place, so a failed write never leaves it truncated.
Failure write_file_atomically(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tarnbeck::desktop
