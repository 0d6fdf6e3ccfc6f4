#include "base/json_files.h"

#include "base/paths.h"

namespace tarnbeck {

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
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

JsonObject load_json_object(const std::filesystem::path& file) {
  try {
    std::string text = read_file(file);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    if (!json_nesting_within(text)) return JsonObject::object();
    JsonObject value = JsonObject::parse(text);
    if (value.is_object()) return value;
  } catch (const std::exception&) {
  }
  return JsonObject::object();
}

void save_json_object(const std::filesystem::path& file, const JsonObject& value) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  write_file(file, format_json(value));
}

}  // namespace tarnbeck
