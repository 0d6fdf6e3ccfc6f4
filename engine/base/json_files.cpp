/*
 * Reads and writes stored JSON. Text from outside passes a nesting scan before the parser sees it;
 * read_json_object adds file reading and the demand for an object at the top, and load_json_object
 * turns its refusals into an empty object. Saving goes through format_json alone.
 */
#include "base/json_files.h"

#include "base/paths.h"

namespace tarnbeck {

// dump throws on a string that is not valid UTF-8.
std::string format_json(const JsonObject& value) { return value.dump(2, ' ', true) + "\n"; }

bool json_nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Counted before the comparison: with a limit of 64, the 64th open bracket passes and the
      // 65th refuses.
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<JsonObject> parse_outside_json(std::string_view text, std::string* why) {
  if (!json_nesting_within(text)) {
    if (why) *why = "arrays or objects nest deeper than " + std::to_string(deepest_json_nesting) + " levels";
    return std::nullopt;
  }
  try {
    return JsonObject::parse(text);
  } catch (const nlohmann::json::exception& e) {  // syntax errors and numbers out of range alike
    if (why) *why = e.what();
    return std::nullopt;
  }
}

std::optional<JsonObject> read_json_object(const std::filesystem::path& file) {
  std::string text;
  try {
    text = read_file(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::optional<JsonObject> value = parse_outside_json(text);
  // Valid JSON such as [1, 2] parses but is still refused here.
  if (value && value->is_object()) return value;
  return std::nullopt;
}

JsonObject load_json_object(const std::filesystem::path& file) {
  return read_json_object(file).value_or(JsonObject::object());
}

void save_json_object(const std::filesystem::path& file, const JsonObject& value) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // The text is complete before write_file starts, so a value that cannot be formatted leaves an
  // existing file as it was.
  write_file(file, format_json(value));
}

}  // namespace tarnbeck
