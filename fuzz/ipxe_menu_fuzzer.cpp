// Input: a flag byte, then outside texts separated by 0x1E: catalog image names, a description,
// an edition name and architecture, suite job fields, an install profile's name and job
// reference, and a bundle name. They reach the boot menu, the media menu and the image scripts.
// Each script is compared, as iPXE reads it, with the same script rendered with harmless
// placeholder texts: the same lines, the lines without a value unchanged, and in every line with
// one the same command, options and item ID, and no added command end, comment or "${".
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "oracles/ipxe_reader.h"
#include "boot/ipxe_script_rendering.h"
#include "boot/ipxe_scripts.h"

namespace tarnbeck {
namespace {

using fuzz::ipxe_arguments;
using fuzz::ipxe_command_end;
using fuzz::ipxe_comment;
using fuzz::ipxe_lines;
using fuzz::ipxe_words;

enum Field {
  installer_name,
  edition_name,
  edition_architecture,
  utility_name,
  utility_description,
  tool_name,
  ticket_number,
  customer_name,
  device,
  job_profile_name,
  profile_name,
  job_reference,
  bundle_name,
  field_count
};

using Texts = std::array<std::string, field_count>;

// Placeholders carry this mark, which no fixed script text contains.
constexpr std::string_view mark = "Qv";

Texts placeholders() { return fuzz::marked_placeholders<field_count>(mark); }

// IDs are checked upstream ([A-Za-z0-9._-], jobs at least 3 long), so only such forms are used.
const char* const image_ids[] = {"win11", "-", "x.y_z", "--key"};
const char* const job_ids[] = {"hj-1", "---", "a.b_C-9"};
const char* const profile_ids[] = {"shop", "-n", "p.1"};

struct Scene {
  BootImage installer, utility, tool;
  OfferedJob job;
  InstallProfile profile;
  std::string bundle;
};

Scene scene(const Texts& texts, std::uint8_t flags) {
  Scene s;
  s.installer.image_id = image_ids[flags & 3];
  s.installer.image_type = ImageType::windows_media;
  s.installer.media_id = "win11-24h2";
  s.installer.name = texts[installer_name];
  s.installer.editions = {{6, texts[edition_name], "", texts[edition_architecture], "", ""}};
  s.utility.image_id = std::string("u") + image_ids[(flags >> 2) & 3];
  s.utility.name = texts[utility_name];
  s.utility.description = texts[utility_description];
  s.tool.image_id = "tool";
  s.tool.image_type = ImageType::efi_tool;
  s.tool.name = texts[tool_name];
  s.job = {job_ids[(flags >> 4) % 3], texts[ticket_number], texts[customer_name], texts[device],
           texts[job_profile_name],     profile_ids[(flags >> 6) % 3], (flags & 0x40) != 0};
  s.profile.profile_id = profile_ids[(flags >> 4) % 3];
  s.profile.name = texts[profile_name];
  s.profile.media_id = "win11-24h2";
  s.profile.edition_index = 6;
  s.profile.wipe_disk0 = (flags & 0x80) != 0;
  s.profile.job_reference = texts[job_reference];
  s.profile.app_bundle_id = "bundle-1";
  s.bundle = texts[bundle_name];
  return s;
}

std::vector<std::string> scripts(const Scene& s) {
  const BootServer server{"192.168.50.10", 8080, true};
  auto bundles = [&s](const std::string& id) -> std::optional<std::string> {
    return id == "bundle-1" ? std::optional(s.bundle) : std::nullopt;
  };
  return {render_menu(server, {s.installer, s.utility, s.tool}, {s.job}),
          render_media_menu(server, s.installer, {s.profile}, bundles),
          render_image_script(server, s.utility, {"startnet.cmd"}),
          render_image_script(server, s.tool, {}),
          render_image_script(server, s.installer, {}, EditionIndex::from_digits("6"), s.profile, s.job.job_id)};
}

// iPXE options that take the next word, by command.
std::set<std::string> options_with_argument(const std::string& command) {
  if (command == "item") return {"--key", "-k", "--menu", "-m"};
  if (command == "menu") return {"--name", "-n"};
  return {};
}

std::size_t active_words(const std::vector<std::string>& words) {
  return std::count_if(words.begin(), words.end(),
                       [](const std::string& word) { return ipxe_command_end(word) || ipxe_comment(word); });
}

std::size_t expansions(const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = line.find("${"); at != std::string::npos; at = line.find("${", at + 2)) ++count;
  return count;
}

// The first rule a line with a value breaks, or nothing.
const char* value_line_fault(const std::string& line, const std::string& model) {
  const auto words = ipxe_words(line);
  const auto model_words = ipxe_words(model);
  if (words.empty() || words.front() != model_words.front()) return "another command";
  const auto with_argument = options_with_argument(model_words.front());
  const auto arguments = ipxe_arguments(words, with_argument);
  const auto model_arguments = ipxe_arguments(model_words, with_argument);
  if (arguments.options != model_arguments.options) return "other options";
  // An item's first positional word is its ID; the rest of an item, a menu title and echo text
  // are shown only, and the label rule may join a value's word to a shown word before it.
  if (model_words.front() == "item" &&
      (arguments.positional.empty() || arguments.positional.front() != model_arguments.positional.front()))
    return "another item ID";
  if (active_words(words) != active_words(model_words)) return "a command end or comment";
  if (expansions(line) != expansions(model)) return "a variable expansion";
  return nullptr;
}

void check_value_line(const std::string& line, const std::string& model) {
  const char* fault = value_line_fault(line, model);
  if (fault) std::fprintf(stderr, "%s in\n  %s\nfor\n  %s\n", fault, line.c_str(), model.c_str());
  FUZZ_REQUIRE(fault == nullptr);
}

void check_script(const std::string& script, const std::string& model_script) {
  const auto lines = ipxe_lines(script);
  const auto model = ipxe_lines(model_script);
  FUZZ_REQUIRE(lines.size() == model.size());
  std::size_t value_lines = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (model[i].find(mark) == std::string::npos) {
      FUZZ_REQUIRE(lines[i] == model[i]);
    } else {
      ++value_lines;
      check_value_line(lines[i], model[i]);
    }
  }
  FUZZ_REQUIRE(value_lines > 0);
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto rendered = scripts(scene(fuzz::split_texts<field_count>(rest), flags));
  const auto models = scripts(scene(placeholders(), flags));
  for (std::size_t i = 0; i < rendered.size(); ++i) check_script(rendered[i], models[i]);
  return 0;
}
