/*
 * Keeps a text file of keyword and value lines, reading it whole on a call and rewriting it only
 * when the line is new.
 */
#include "share/share_record.h"

#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/paths.h"
#include "base/settings.h"

namespace tarnbeck {

std::filesystem::path share_record_file() { return app_dir() / "samba-share.record"; }

void record_share_change(const std::string& keyword, const std::string& value) {
  if (value.find_first_of("\t\r\n") != std::string::npos)
    throw std::runtime_error("Samba share configuration failed: \"" + value +
                             "\" holds a line break or a tab, which Samba settings cannot hold");
  const std::string line = keyword + "\t" + value;
  std::string text;
  std::error_code error;
  if (std::filesystem::exists(share_record_file(), error)) text = read_file(share_record_file());
  std::istringstream lines(text);
  for (std::string existing; std::getline(lines, existing);)
    if (existing == line) return;
  // Without this, a last line lacking its newline would run into the new one.
  if (!text.empty() && text.back() != '\n') text += '\n';
  write_file(share_record_file(), text + line + "\n");
}

}  // namespace tarnbeck
