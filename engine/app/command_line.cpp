/*
 * Turns the program's arguments into a CommandLine and writes the usage and help texts. One option
 * table drives both, so an entry added there is parsed and documented together. Parsing walks the
 * words once, resolves each name through find_option, takes values according to the option's kind,
 * and leaves checks on the values to validate at the end. Bad input is reported by throwing
 * UsageError.
 */
#include "app/command_line.h"

#include <algorithm>

#include "base/client_boot_choices.h"

namespace tarnbeck {
namespace {

// An optional value may be left out, which still records the option; pair needs exactly two words.
enum class ValueKind { none, optional, required, pair };

struct OptionDefinition {
  const char* name;
  ValueKind kind;
  const char* metavar;
  const char* help;
};

// Built on first use and never changed, so pointers and references to its entries stay valid. The
// order here is the order in the help.
const std::vector<OptionDefinition>& option_table() {
  static const std::vector<OptionDefinition> table = {
      {"help", ValueKind::none, "", "show this help message and exit"},
      {"configure", ValueKind::none, "", "configure the LAN address and ISO watcher"},
      {"install-boot-files", ValueKind::none, "", "download/update signed iPXE and wimboot"},
      {"from", ValueKind::required, "PATH",
       "with --install-boot-files: take ipxeboot.tar.gz and wimboot from this folder or these files"},
      {"import-wim", ValueKind::optional, "PATH", "import a boot.wim"},
      {"import-windows", ValueKind::optional, "PATH", "import a complete Windows ISO or media folder"},
      {"import-iso-folder", ValueKind::optional, "PATH", "import every new ISO in a folder"},
      {"import-diagnostic", ValueKind::optional, "PATH", "import a diagnostic WIM or signed EFI utility"},
      {"create-profile", ValueKind::none, "", "create a guided or unattended Windows deployment profile"},
      {"create-app-bundle", ValueKind::none, "", "create a silent post-install application bundle"},
      {"import-drivers", ValueKind::optional, "PATH", "inject an extracted driver pack"},
      {"refresh-media", ValueKind::none, "", "refresh edition metadata for existing Windows media"},
      {"show-integration", ValueKind::none, "", "show the local Halcrest integration URL and token"},
      {"configure-share", ValueKind::none, "", "create or repair the read-only Windows media share"},
      {"link-suite", ValueKind::required, "URL", "link to a Halcrest site; the token is read from standard input"},
      {"unlink-suite", ValueKind::none, "", "unlink from the Halcrest site, keeping the installation ID"},
      {"name", ValueKind::required, "TEXT", "menu or profile name"},
      {"media", ValueKind::required, "ID", "media ID for profile or driver operations"},
      {"edition", ValueKind::required, "INDEX", "Windows image index for profile creation"},
      {"mode", ValueKind::required, "{guided,clean_disk0}", "installation profile mode"},
      {"inject-install", ValueKind::none, "", "also inject drivers into install.wim"},
      {"skip-download", ValueKind::none, "", "start without checking boot files"},
      {"client-boot", ValueKind::pair, "MAC {ipxe,snponly,auto}",
       "boot this PC with iPXE's own network drivers or the firmware's (snponly), or let the engine decide"},
  };
  return table;
}

const char* const program_name = "tarnbeck";
const char* const description = "Tarnbeck Secure Boot PXE and Windows deployment server";

std::string invocation(const OptionDefinition& option) {
  std::string text = std::string("--") + option.name;
  if (option.kind == ValueKind::optional) text += std::string(" [") + option.metavar + "]";
  if (option.kind == ValueKind::required || option.kind == ValueKind::pair) text += std::string(" ") + option.metavar;
  return text;
}

// Accepts any unambiguous start of a name: --edit means --edition, but --import-w fits both
// import-wim and import-windows and is refused. An exact name wins at once, so --configure works
// although configure-share also begins with it.
const OptionDefinition& find_option(const std::string& written) {
  const std::string name = written.substr(2);
  std::vector<const OptionDefinition*> matches;
  for (const auto& option : option_table()) {
    if (name == option.name) return option;
    if (!name.empty() && std::string(option.name).rfind(name, 0) == 0) matches.push_back(&option);
  }
  if (matches.size() == 1) return *matches.front();
  // parse_command_line recognises this case by the first word of the message, so the two must
  // change together.
  if (matches.empty()) throw UsageError("unrecognized arguments: " + written);
  std::string candidates;
  for (const auto* option : matches) candidates += (candidates.empty() ? "--" : ", --") + std::string(option->name);
  throw UsageError("ambiguous option: " + written + " could match " + candidates);
}

// Decides whether the next word may be taken as a value. An empty word and "-5" may; "-" alone and
// "--name" may not.
bool looks_like_value(const std::string& word) {
  if (word.empty() || word[0] != '-') return true;
  // Negative numbers are values, as no option looks like one.
  return word.size() > 1 && std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void validate(CommandLine& line) {
  if (auto edition = line.value("edition")) {
    const std::string& text = *edition;
    std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // Nine digits at most keep the number within int, so stoi cannot overflow: 999999999 is the
    // largest accepted. "+3" passes as 3, while a lone sign or an empty text fails.
    bool digits =
        text.size() > start && text.size() - start <= 9 &&
        std::all_of(text.begin() + static_cast<long>(start), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) throw UsageError("argument --edition: invalid int value: '" + text + "'");
    line.edition = std::stoi(text);
  }
  if (line.has("from") && !line.has("install-boot-files"))
    throw UsageError("argument --from: only with --install-boot-files");
  if (auto mode = line.value("mode"); mode && *mode != "guided" && *mode != "clean_disk0")
    throw UsageError("argument --mode: invalid choice: '" + *mode + "' (choose from 'guided', 'clean_disk0')");
  if (line.client_boot) {
    const auto& [mac, program] = *line.client_boot;
    // An empty result from normal_mac marks an address it could not read.
    if (normal_mac(mac).empty())
      throw UsageError("argument --client-boot: invalid hardware address: '" + mac +
                       "' (for example AA:BB:CC:DD:EE:FF)");
    if (program != "ipxe" && program != "snponly" && program != "auto")
      throw UsageError("argument --client-boot: invalid choice: '" + program +
                       "' (choose from 'ipxe', 'snponly', 'auto')");
  }
}

}  // namespace

// Gives nullopt both for an option that was not given and for one given without its value; callers
// that care must test for presence separately.
std::optional<std::string> CommandLine::value(const std::string& name) const {
  auto found = options.find(name);
  return found == options.end() ? std::nullopt : found->second;
}

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::vector<std::string> unrecognized;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // Stray words, single-dash options and a bare "--" are collected, not refused at once, so one
    // message can name them all.
    if (word.size() < 3 || word.compare(0, 2, "--") != 0) {
      unrecognized.push_back(word);
      continue;
    }
    std::size_t equals = word.find('=');
    // Without an equals sign this is the whole word. Only the first one splits, so a value may
    // contain more of them.
    std::string written = word.substr(0, equals);
    std::optional<std::string> explicit_value;
    if (equals != std::string::npos) explicit_value = word.substr(equals + 1);
    const OptionDefinition* option;
    try {
      option = &find_option(written);
    } catch (const UsageError& error) {
      // Unknown names wait for the common message below; an ambiguous one ends parsing right away.
      if (std::string(error.what()).rfind("unrecognized", 0) != 0) throw;
      unrecognized.push_back(word);
      continue;
    }
    const std::string label = std::string("argument --") + option->name;
    std::optional<std::string> value = explicit_value;
    if (option->kind == ValueKind::none) {
      if (explicit_value) throw UsageError(label + ": ignored explicit argument '" + *explicit_value + "'");
    } else if (option->kind == ValueKind::pair) {
      std::vector<std::string> values;
      if (explicit_value) values.push_back(*explicit_value);
      // A value after the equals sign counts as the first of the two, so --client-boot=MAC ipxe
      // also works.
      while (values.size() < 2 && i + 1 < arguments.size() && looks_like_value(arguments[i + 1]))
        values.push_back(arguments[++i]);
      if (values.size() < 2) throw UsageError(label + ": expected two arguments");
      line.client_boot = std::pair{values[0], values[1]};
      value = values[0] + " " + values[1];
    } else if (!value && i + 1 < arguments.size() && looks_like_value(arguments[i + 1])) {
      // Moving the index on keeps the value from being read again as an argument.
      value = arguments[++i];
    }
    // An empty value as in --name= still counts as given, so only a missing one fails here.
    if (option->kind == ValueKind::required && !value) throw UsageError(label + ": expected one argument");
    if (std::string(option->name) == "help") line.help = true;
    // Repeats add up here, while in options the last one replaces those before it.
    if (std::string(option->name) == "from") line.from.push_back(*value);
    line.options[option->name] = value;
  }
  if (!unrecognized.empty()) {
    std::string list;
    for (const auto& word : unrecognized) list += (list.empty() ? "" : " ") + word;
    throw UsageError("unrecognized arguments: " + list);
  }
  // Runs after all words are read, because --from depends on an option that may come later.
  validate(line);
  return line;
}

std::string usage_text() {
  const std::string lead = std::string("usage: ") + program_name + " ";
  const std::string indent(lead.size(), ' ');
  std::string text = lead, line_so_far = lead;
  bool first = true;
  for (const auto& option : option_table()) {
    std::string item(1, '[');
    item += invocation(option);
    item += ']';
    // Breaks before an item that would pass column 79. The lead takes 16 columns and the first
    // four items bring the line to 75; the import-wim item needs 22 more with its space, so it
    // starts the second line.
    if (!first && line_so_far.size() + 1 + item.size() > 79) {
      text += "\n" + indent;
      line_so_far = indent;
    } else if (!first) {
      text += " ";
      line_so_far += " ";
    }
    text += item;
    line_so_far += item;
    first = false;
  }
  return text + "\n";
}

std::string help_text() {
  std::string text = usage_text() + "\n" + description + "\n\noptions:\n";
  for (const auto& option : option_table()) {
    std::string left = "  " + invocation(option);
    // Help starts at column 24, after at least two spaces. "  --install-boot-files" is exactly 22
    // long and still fits; a longer option puts its help on the next line.
    if (left.size() <= 22) {
      left.resize(24, ' ');
      text += left + option.help + "\n";
    } else {
      text += left + "\n" + std::string(24, ' ') + option.help + "\n";
    }
  }
  return text;
}

}  // namespace tarnbeck
