#pragma once

#include <string>

namespace tarnbeck::uninstaller {

// A running process as the sweep sees it; an image path or command line that could not be read
// is empty.
struct ProcessView {
  unsigned long pid = 0;
  std::string image;
  std::string command_line;
};

// Whether the sweep ends `process`: any process but the uninstaller itself whose program file
// lies below the install root, or whose command line names the engine program's full path
// (both compared without regard to ASCII case, as Windows compares paths).
bool is_swept(const ProcessView& process, unsigned long self_pid);

}  // namespace tarnbeck::uninstaller
