#pragma once

#include <string>

#include "platform/host.h"

namespace tarnbeck::platform {

// The real host's program runner: posix_spawn on Linux, CreateProcessW on Windows.
ProcessResult run_process(const ProcessRequest& request);

// xdg-open on Linux, the shell's "open" verb on Windows.
bool open_url_in_browser(const std::string& url);

}  // namespace tarnbeck::platform
