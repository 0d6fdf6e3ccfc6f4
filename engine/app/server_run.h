#pragma once

namespace tarnbeck {

// The boot server run: address, boot files, autoexec, share, supervisor, then sleep until
// interrupted. Returns the exit code (0 stopped in order, 1 error, 2 boot files, 3 start).
int run_server(bool skip_download);

}  // namespace tarnbeck
