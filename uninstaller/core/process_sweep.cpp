/*
 * Decides whether a process is to be ended, looking at its pid, then its image path, then its
 * command line.
 */
#include "core/process_sweep.h"

#include <algorithm>
#include <string_view>

#include "core/removal_plan.h"

namespace tarnbeck::uninstaller {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

}  // namespace

bool is_swept(const ProcessView& process, unsigned long self_pid) {
  if (process.pid == self_pid) return false;
  // Without the trailing backslash, c:\tarnbeck would also be a prefix of
  // c:\tarnbeck2\tarnbeck.exe and sweep a neighbour's process.
  std::string below_root = lower_ascii(install_root) + "\\";
  if (lower_ascii(process.image).starts_with(below_root)) return true;
  return lower_ascii(process.command_line).find(lower_ascii(engine_program)) != std::string::npos;
}

}  // namespace tarnbeck::uninstaller
