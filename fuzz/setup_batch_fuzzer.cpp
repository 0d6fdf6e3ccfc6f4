// Input: a flag byte, then texts separated by 0x1E: the image name, an edition name, a profile
// name, and the share settings (server address, computer name, share name, user name, password).
// The setup script, encoded as the engine sends it, is read as cmd.exe reads a batch file and
// compared with the script rendered with harmless placeholders: the same lines, the lines
// without a value unchanged, and no line (with the share variables expanded) gains a command
// separator, redirection, block, quote or "%" expansion. The title and echo lines show the name
// after ipxe_safe_label with every non-ASCII character and control character as "?"; the set
// lines store each share setting exactly, with non-ASCII characters as "?". A setting may instead
// be refused with an error, but only one holding a character that cmd treats specially.
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "oracles/batch_reader.h"
#include "base/utf8.h"
#include "boot/ipxe_scripts.h"
#include "boot/windows_setup_chain.h"

namespace tarnbeck {
namespace {

using fuzz::BatchEnvironment;
using fuzz::BatchLine;

enum Field {
  image_name,
  edition_name,
  profile_name,
  server_ip,
  computer_name,
  share_name,
  user_name,
  password,
  field_count
};

using Texts = std::array<std::string, field_count>;

constexpr std::string_view mark = "Qv";

Texts placeholders() { return fuzz::marked_placeholders<field_count>(mark); }

enum class Selection { interactive, listed_edition, profile, unlisted_edition };

struct Rendered {
  std::string file;   // as sent: ASCII with "?" for anything else
  std::string shown;  // the selection text the script shows
};

Rendered render(const Texts& texts, std::uint8_t flags) {
  MediaShareAccess share{texts[server_ip], texts[computer_name], texts[share_name], texts[user_name],
                         texts[password],  static_cast<char>('C' + (flags >> 4) % 24)};
  share.server_is_windows = (flags & 4) != 0;
  BootImage image;
  image.image_id = "win11";
  image.image_type = ImageType::windows_media;
  image.media_id = "win11-24h2";
  image.name = texts[image_name];
  image.editions = {{6, texts[edition_name], "", "x64", "", ""}};
  std::optional<InstallProfile> profile;
  EditionIndex edition;
  std::string shown = "Interactive setup";
  switch (static_cast<Selection>(flags & 3)) {
    case Selection::interactive:
      break;
    case Selection::listed_edition:
      edition = EditionIndex::from_digits("6");
      shown = texts[edition_name];
      break;
    case Selection::profile:
      profile.emplace();
      profile->profile_id = "shop";
      profile->name = texts[profile_name];
      profile->edition_index = 6;
      shown = texts[profile_name];
      break;
    case Selection::unlisted_edition:
      edition = EditionIndex::from_digits("9");
      shown = "Edition index 9";
      break;
  }
  // The route sends the script through this encoding.
  return {ascii_with_replacement(render_windows_setup_cmd(share, image, edition, profile)), shown};
}

// One "?" per well-formed UTF-8 character beyond ASCII, per byte that starts none, and per
// control character other than tab.
std::string as_sent(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out += (byte < 0x20 && byte != '\t') || byte == 0x7F ? '?' : text[at];
      ++at;
      continue;
    }
    std::size_t length = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                         : byte >= 0xF0 && byte <= 0xF4                                  ? 4
                                                                                         : 0;
    if (length != 0 && at + length <= text.size()) {
      const auto second = static_cast<unsigned char>(text[at + 1]);
      bool valid = (byte == 0xE0)   ? second >= 0xA0 && second <= 0xBF
                   : (byte == 0xED) ? second >= 0x80 && second <= 0x9F
                   : (byte == 0xF0) ? second >= 0x90 && second <= 0xBF
                   : (byte == 0xF4) ? second >= 0x80 && second <= 0x8F
                                    : second >= 0x80 && second <= 0xBF;
      for (std::size_t i = 2; i < length && valid; ++i)
        valid = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
      if (!valid) length = 0;
    } else {
      length = 0;
    }
    out += '?';
    at += length == 0 ? 1 : length;
  }
  return out;
}

bool cmd_special(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte >= 0x7F || std::string_view("\"%!^&|<>()").find(c) != std::string_view::npos;
}

struct ReadScript {
  std::vector<std::string> lines;
  std::vector<BatchLine> read;
  BatchEnvironment environment;
};

// Every line in order; each quoted set line assigns its variable, as running the script would.
ReadScript read_script(const std::string& file) {
  ReadScript script;
  script.lines = fuzz::batch_file_lines(file);
  int depth = 0;
  for (const std::string& line : script.lines) {
    script.read.push_back(fuzz::read_batch_line(line, script.environment, depth));
    if (auto assignment = fuzz::quoted_assignment(script.read.back())) {
      std::string name = assignment->first;
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      script.environment[name] = assignment->second;
    }
  }
  FUZZ_REQUIRE(depth == 0);
  return script;
}

void check_shown(const BatchLine& line, const BatchLine& model, std::string_view command, const std::string& value) {
  const auto shown = fuzz::shown_text(line, command);
  const auto model_shown = fuzz::shown_text(model, command);
  FUZZ_REQUIRE(shown && model_shown);
  // The fixed words before the value, "Tarnbeck - " or "Installer: ", stay as they are.
  const std::string prefix = model_shown->substr(0, model_shown->find(mark));
  FUZZ_REQUIRE(*shown == prefix + as_sent(ipxe_safe_label(value)));
}

void check(const Texts& texts, const Rendered& rendered, const Rendered& model_rendered) {
  // The reader takes "!" as plain text: the script's own lines must not turn delayed expansion on.
  std::string lower;
  for (char c : model_rendered.file) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  FUZZ_REQUIRE(lower.find("enabledelayedexpansion") == std::string::npos && lower.find("/v:on") == std::string::npos);
  const ReadScript script = read_script(rendered.file);
  const ReadScript model = read_script(model_rendered.file);
  FUZZ_REQUIRE(script.lines.size() == model.lines.size());
  for (std::size_t i = 0; i < script.lines.size(); ++i) {
    const BatchLine& line = script.read[i];
    const BatchLine& expected = model.read[i];
    FUZZ_REQUIRE(line.expansions == expected.expansions);
    FUZZ_REQUIRE(line.separators == expected.separators);
    FUZZ_REQUIRE(line.redirections == expected.redirections);
    FUZZ_REQUIRE(line.quote_toggles == expected.quote_toggles);
    FUZZ_REQUIRE(line.blocks == expected.blocks);
    FUZZ_REQUIRE(line.continued == expected.continued);
    const std::string& model_line = model.lines[i];
    if (model_line.find(mark) == std::string::npos) {
      FUZZ_REQUIRE(script.lines[i] == model_line);
    } else if (model_line.rfind("title ", 0) == 0) {
      check_shown(line, expected, "title", texts[image_name]);
    } else if (model_line.rfind("echo Installer: ", 0) == 0) {
      check_shown(line, expected, "echo", texts[image_name]);
    } else if (model_line.rfind("echo Selection: ", 0) == 0) {
      check_shown(line, expected, "echo", rendered.shown);
    } else {
      const auto assignment = fuzz::quoted_assignment(line);
      const auto model_assignment = fuzz::quoted_assignment(expected);
      FUZZ_REQUIRE(assignment && model_assignment && assignment->first == model_assignment->first);
      const std::string& name = assignment->first;
      std::optional<std::string> value;
      if (name == "TARNBECK_SERVER") value = texts[server_ip];
      if (name == "TARNBECK_SHARE") value = texts[share_name];
      if (name == "TARNBECK_USER") value = texts[computer_name] + "\\" + texts[user_name];
      if (name == "TARNBECK_PASSWORD") value = texts[password];
      FUZZ_REQUIRE(value.has_value());
      // The script is sent as ASCII: what lies beyond it arrives as "?".
      FUZZ_REQUIRE(assignment->second == as_sent(*value));
    }
  }
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const Texts texts = fuzz::split_texts<field_count>(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  const Rendered model = render(placeholders(), flags);
  std::optional<Rendered> rendered;
  try {
    rendered = render(texts, flags);
  } catch (const std::runtime_error& refused) {
    const std::string message = refused.what();
    FUZZ_REQUIRE(message.find("cannot be passed to the WinPE setup script") != std::string::npos);
    bool special = false;
    for (Field field : {server_ip, computer_name, share_name, user_name, password})
      for (char c : texts[field]) special = special || cmd_special(c);
    FUZZ_REQUIRE(special);
    return 0;
  }
  check(texts, *rendered, model);
  return 0;
}
