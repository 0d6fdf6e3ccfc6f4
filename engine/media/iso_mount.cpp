/*
 * Attaches and detaches an ISO by running scripts through the host, and reads the mount result
 * from the text the script prints. Mounting throws on each failure it detects, while dismounting
 * turns an exception from the run into a logged warning, so a failed detach does not stop the
 * caller's work.
 */
#include "media/iso_mount.h"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/tool_script.h"

namespace tarnbeck {
namespace {

std::vector<std::string> non_blank_lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);)
    if (std::string trimmed = trim(line); !trimmed.empty()) lines.push_back(trimmed);
  return lines;
}

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

MountedIso mount_iso(platform::Host& host, const std::filesystem::path& iso) {
  if (!host.is_windows())
    throw std::runtime_error("ISO mounting is available only on Windows; mount or extract the ISO first");
  platform::ProcessRequest request = tool_script_request("Mount-WindowsIso.ps1", {"-ImagePath", path_text(iso)});
  platform::ProcessResult result = host.run(request);
  if (result.exit_code != 0) {
    std::string detail = trim(result.output);
    throw std::runtime_error("Mount-WindowsIso.ps1 failed with exit status " + std::to_string(result.exit_code) +
                             (detail.empty() ? "" : ": " + detail));
  }
  // The last two non-blank lines are the answer: status, then drive root. Output of "note",
  // "Mounted" and "E:\" gives the root "E:\" and mounted_here true; another status word gives
  // false, and earlier lines are ignored.
  std::vector<std::string> lines = non_blank_lines(result.output);
  // Also guards lines.size() - 2 below, which would wrap around for fewer than two lines.
  if (lines.size() < 2) throw std::runtime_error("Windows mounted the ISO but did not return a drive letter");
  return {utf8_path(lines.back()), upper_ascii(lines[lines.size() - 2]) == "MOUNTED"};
}

void dismount_iso(platform::Host& host, const std::filesystem::path& iso) {
  if (!host.is_windows()) return;
  platform::ProcessRequest request = tool_script_request("Dismount-WindowsIso.ps1", {"-ImagePath", path_text(iso)});
  request.capture_output = false;
  try {
    host.run(request);
  } catch (const std::exception& e) {
    log::warning(std::string("Could not dismount ") + path_text(iso) + ": " + e.what());
  }
}

}  // namespace tarnbeck
