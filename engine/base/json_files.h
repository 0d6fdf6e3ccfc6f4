#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnbeck {

using JsonObject = nlohmann::ordered_json;

// The one JSON writer of stored files: two-space indentation, one member or element per line,
// ": " between name and value, \u escapes for everything outside printable ASCII, one
// trailing newline.
std::string format_json(const JsonObject& value);

// Tolerant reader: a leading byte-order mark is allowed; any failure, or a top level that is
// not an object, gives an empty object.
JsonObject load_json_object(const std::filesystem::path& file);

// Creates the parent folders and overwrites the file with format_json(value).
void save_json_object(const std::filesystem::path& file, const JsonObject& value);

}  // namespace tarnbeck
