#include "base/json_files.h"

#include "base/paths.h"

namespace tarnbeck {

std::string format_json(const JsonObject& value) { return value.dump(2, ' ', true) + "\n"; }

JsonObject load_json_object(const std::filesystem::path& file) {
  try {
    std::string text = read_file(file);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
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
