// Tarnbeck.exe: the desktop launcher's entry. Runs elevated, prepares C:\Tarnbeck and runs
// the main window on this, the process's main thread.
#include <windows.h>
#include <shlobj.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/install.h"
#include "core/install_layout.h"
#include "core/launcher.h"
#include "win32/carried_files.h"
#include "win32/main_window.h"
#include "win32/message_box.h"
#include "win32/windows_host.h"

namespace tarnbeck::desktop {
namespace {

const std::filesystem::path install_root = L"C:\\Tarnbeck";

// Starts this program again through the elevation prompt; whatever the user answers, this
// process ends.
void relaunch_elevated() {
  wchar_t path[32768];
  DWORD length = GetModuleFileNameW(nullptr, path, 32768);
  if (length == 0 || length >= 32768) return;
  ShellExecuteW(nullptr, L"runas", path, nullptr, nullptr, SW_SHOWNORMAL);
}

void setup_logging(const Launcher& launcher) {
  std::error_code ignored;
  std::filesystem::create_directories(layout::logs(install_root), ignored);
  launcher.log().write(format_message("Tarnbeck Desktop %s opened", desktop_version));
}

int run() {
  if (!IsUserAnAdmin()) {
    relaunch_elevated();
    return 0;
  }
  if (Failure failure = ensure_installed(install_root, carried_files())) {
    message_box(nullptr, text::prepare_failed + *failure, text::caption, box::error);
    return 1;
  }
  // Shared with background tasks that may still run when the window closes; never destroyed.
  auto* host = new WindowsHost;
  auto* state = new LauncherState;
  auto* launcher = new Launcher(install_root, *host, *state);
  setup_logging(*launcher);
  if (Failure failure = run_main_window(install_root, *launcher, *state)) {
    message_box(nullptr, *failure, text::caption, box::error);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace tarnbeck::desktop

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Background tasks may still be running: end the process without static destructors.
  std::_Exit(tarnbeck::desktop::run());
}
