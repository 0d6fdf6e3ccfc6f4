/*
 * Reads the editions of a Windows image and carries them to and from JSON.
 * discover_windows_editions picks the image file and read_image_editions reads it: through
 * read_wim_editions off Windows, else by running a script whose output goes to
 * parse_windows_editions. The reader and the parser may throw; read_image_editions turns that into
 * an empty list. editions_json writes the same keys the parser reads, so a saved list can be
 * parsed again.
 */
#include "media/windows_editions.h"

#include <charconv>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/tool_script.h"
#include "media/windows_media_layout.h"

namespace tarnbeck {
namespace {

// Integers stay integers; a whole-number float or a text of digits counts too, as PowerShell
// may give either. Missing, null or empty reads as 0; anything else is unreadable.
std::optional<long long> edition_index(const JsonObject& element) {
  auto found = element.find("index");
  if (found == element.end() || found->is_null()) return 0;
  if (found->is_number_integer()) return found->get<long long>();
  if (found->is_number_float()) {
    double value = found->get<double>();
    // 4.0 survives the round trip and gives 4; 2.5 comes back as 2, differs and is unreadable.
    if (value != static_cast<double>(static_cast<long long>(value))) return std::nullopt;
    return static_cast<long long>(value);
  }
  if (found->is_string()) {
    std::string text = trim(found->get<std::string>());
    if (text.empty()) return 0;
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end is checked as well: "2x"
    // parses as 2 but leaves the x. A number too large for long long sets the error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Values that are not text come back as their JSON form, so an architecture of 9 becomes "9" and
// is not translated to "x64".
std::string member_text(const JsonObject& element, const char* name) {
  auto found = element.find(name);
  if (found == element.end() || found->is_null()) return "";
  if (found->is_string()) return found->get<std::string>();
  return found->dump();
}

}  // namespace

std::string architecture_name(long long code) {
  switch (code) {
    case 0: return "x86";
    case 5: return "ARM";
    case 9: return "x64";
    case 12: return "ARM64";
    default: return std::to_string(code);
  }
}

std::vector<WindowsEdition> parse_windows_editions(const std::string& json_text) {
  JsonObject parsed = JsonObject::parse(json_text);
  // Wrapped in an array, so the loop below serves both shapes.
  if (parsed.is_object()) parsed = JsonObject::array({parsed});
  std::vector<WindowsEdition> editions;
  if (!parsed.is_array()) return editions;
  for (const auto& element : parsed) {
    if (!element.is_object()) continue;
    std::optional<long long> index = edition_index(element);
    // An index that is missing reads as 0 and is dropped here along with the unreadable ones; one
    // bad element does not cost the rest of the list.
    if (!index || *index < 1) continue;
    WindowsEdition edition;
    edition.index = *index;
    edition.name = member_text(element, "name");
    if (edition.name.empty()) edition.name = "Image " + std::to_string(*index);
    edition.description = member_text(element, "description");
    edition.architecture = member_text(element, "architecture");
    edition.version = member_text(element, "version");
    edition.edition_id = member_text(element, "edition_id");
    editions.push_back(std::move(edition));
  }
  return editions;
}

std::vector<WindowsEdition> discover_windows_editions(platform::Host& host, const std::filesystem::path& media_folder) {
  std::optional<std::filesystem::path> image = windows_install_image(media_folder);
  if (!image) return {};
  return read_image_editions(host, *image);
}

std::vector<WindowsEdition> read_image_editions(platform::Host& host, const std::filesystem::path& image,
                                                bool log_failures) {
  // Logs if wanted and hands back the empty list, so a failing branch needs a single return.
  const auto failed = [&](const std::string& why) {
    if (log_failures) log::warning("Could not read Windows edition metadata from " + path_text(image) + ": " + why);
    return std::vector<WindowsEdition>();
  };
  if (!host.is_windows()) {
    try {
      return read_wim_editions(image);
    } catch (const std::exception& e) {
      return failed(e.what());
    }
  }
  platform::ProcessResult result;
  try {
    result = host.run(tool_script_request("Get-WindowsEditions.ps1", {"-ImagePath", path_text(image)}));
  } catch (const std::exception& e) {
    // A script that could not be run is given exit code -1 and the reason as its output, so the
    // check below handles it like a script that failed.
    result = {-1, e.what()};
  }
  // Blank output fails even with exit code 0; otherwise the parser would report it as broken JSON.
  if (result.exit_code != 0 || trim(result.output).empty()) return failed(trim(result.output));
  try {
    return parse_windows_editions(result.output);
  } catch (const std::exception& e) {
    if (log_failures) log::warning(std::string("Windows edition metadata was not valid JSON: ") + e.what());
    return {};
  }
}

JsonObject editions_json(const std::vector<WindowsEdition>& editions) {
  // Starts as an array, so no editions gives [].
  JsonObject list = JsonObject::array();
  for (const auto& edition : editions)
    list.push_back({{"index", edition.index},
                    {"name", edition.name},
                    {"description", edition.description},
                    {"architecture", edition.architecture},
                    {"version", edition.version},
                    {"edition_id", edition.edition_id}});
  return list;
}

}  // namespace tarnbeck
