#include "platform/interrupts.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace tarnbeck::platform {
namespace {

std::atomic<bool> waiting{false};
std::atomic<bool> interrupted{false};

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!waiting) _exit(130);
      interrupted = true;
      // The system ends the process once this handler returns for close and shutdown events,
      // so give the main thread time to stop the services first.
      if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(4000);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void install_interrupt_exit() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void begin_interrupt_wait() { waiting = true; }

bool wait_for_interrupt(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!interrupted && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return interrupted;
}

}  // namespace tarnbeck::platform
