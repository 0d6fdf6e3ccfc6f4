#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnbeck {

using JsonObject = nlohmann::ordered_json;

// The one JSON writer of stored files: two-space indentation, one member or element per line,
// ": " between name and value, \u escapes for everything outside printable ASCII, one
// trailing newline.
std::string format_json(const JsonObject& value);

// Arrays and objects nested deeper than this are refused wherever the engine reads JSON from
// outside (stored files, report uploads, suite answers): no record of the system nests like
// that, and writing such a value out again would recurse once per level.
inline constexpr int deepest_json_nesting = 64;

// Whether a JSON text nests its arrays and objects no deeper than `limit`; a quick scan before
// parsing that reads brackets inside strings as text.
bool json_nesting_within(std::string_view text, int limit = deepest_json_nesting);

// Tolerant reader: a leading byte-order mark is allowed; any failure, a top level that is not
// an object, or nesting deeper than deepest_json_nesting gives an empty object.
JsonObject load_json_object(const std::filesystem::path& file);

// Creates the parent folders and overwrites the file with format_json(value).
void save_json_object(const std::filesystem::path& file, const JsonObject& value);

}  // namespace tarnbeck
