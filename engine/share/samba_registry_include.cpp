/*
 * Edits smb.conf as text: one function works purely on strings and decides what the new content
 * is, the other wraps it with reading, a backup and the write. A single pass over the lines tracks
 * whether the current one is in a global section, gives up as soon as a registry setting turns up
 * there, and otherwise remembers where the new line goes. The edited copy is put together after
 * that pass.
 */
#include "share/samba_registry_include.h"

#include <sstream>
#include <vector>

#include "base/paths.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

const char* const include_line = "   include = registry";

bool is_comment_or_blank(const std::string& line) {
  const std::string text = trim(line);
  return text.empty() || text.front() == '#' || text.front() == ';';
}

// "[ Global ]" names the section "global"; a line that is no section header gives nothing.
std::optional<std::string> section_name(const std::string& line) {
  const std::string text = trim(line);
  // The first character is '[', so ']' sits at index 1 or later and the length cannot wrap; "[]"
  // gives an empty name.
  if (text.size() < 2 || text.front() != '[' || text.find(']') == std::string::npos) return std::nullopt;
  return to_lower_ascii(trim(text.substr(1, text.find(']') - 1)));
}

// Samba ignores case and blanks in parameter names ("Config Backend" is "configbackend").
std::string squeezed_lower(const std::string& text) {
  std::string out;
  for (char c : to_lower_ascii(text))
    if (c != ' ' && c != '\t') out += c;
  return out;
}

bool serves_registry(const std::string& line) {
  const std::size_t equals = line.find('=');
  if (is_comment_or_blank(line) || equals == std::string::npos) return false;
  const std::string name = squeezed_lower(line.substr(0, equals));
  const std::string value = to_lower_ascii(trim(line.substr(equals + 1)));
  return (name == "include" || name == "configbackend") && value == "registry";
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::optional<std::string> with_registry_include(const std::string& smb_conf) {
  const std::vector<std::string> lines = split_lines(smb_conf);
  // Lines before the first section header belong to [global] as well.
  bool in_global = true;
  std::optional<std::size_t> last_global_setting;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto name = section_name(lines[i])) {
      in_global = *name == "global";
      // The header is the fallback position, so an empty section gets the line right below it; a
      // repeated header does not move a position already found.
      if (in_global && !last_global_setting) last_global_setting = i;
      continue;
    }
    if (!in_global) continue;
    if (serves_registry(lines[i])) return std::nullopt;
    if (!is_comment_or_blank(lines[i])) last_global_setting = i;
  }
  // A CRLF file keeps its line ends.
  const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
  const std::string added = std::string(include_line) + (crlf ? "\r" : "");
  std::vector<std::string> out = lines;
  bool has_global_header = false;
  for (const auto& line : lines)
    if (section_name(line) == std::optional<std::string>("global")) has_global_header = true;
  // Settings above the first header also set the position. For "a = b" followed by "[homes]" it is
  // 0, yet no global header exists, so a new section is appended instead.
  if (has_global_header && last_global_setting) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*last_global_setting) + 1, added);
  } else {
    out.push_back(std::string("[global]") + (crlf ? "\r" : ""));
    out.push_back(added);
  }
  std::string text;
  for (const auto& line : out) text += line + "\n";
  return text;
}

bool ensure_registry_include(const fs::path& smb_conf) {
  const std::string original = read_file(smb_conf);
  std::optional<std::string> changed = with_registry_include(original);
  if (!changed) return false;
  fs::path backup = smb_conf;
  backup += ".tarnbeck-backup";
  std::error_code error;
  // The copy is made before the file is replaced; a later run finds it and leaves it, so it keeps
  // the earliest content.
  if (!fs::exists(backup, error)) write_file(backup, original);
  write_file(smb_conf, *changed);  // keeps the file's mode
  return true;
}

}  // namespace tarnbeck
