#pragma once

#include <filesystem>
#include <optional>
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

// Parses JSON that comes from outside the engine (stored files, uploads, suite answers): nothing
// when the text is not JSON, nests deeper than deepest_json_nesting, or holds a number beyond
// every number type ("1e999"); `why` then tells what is wrong. No parser error escapes.
std::optional<JsonObject> parse_outside_json(std::string_view text, std::string* why = nullptr);

// A stored JSON object as it is (a leading byte-order mark allowed); nothing when the file cannot
// be read or holds anything but a JSON object that parse_outside_json accepts.
std::optional<JsonObject> read_json_object(const std::filesystem::path& file);

// Tolerant reader: a leading byte-order mark is allowed; any failure, a top level that is not
// an object, or nesting deeper than deepest_json_nesting gives an empty object.
JsonObject load_json_object(const std::filesystem::path& file);

// Creates the parent folders and overwrites the file with format_json(value).
void save_json_object(const std::filesystem::path& file, const JsonObject& value);

}  // namespace tarnbeck
