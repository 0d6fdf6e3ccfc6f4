#include "platform/interrupts.h"
#include "platform/posix/console_echo_restore.h"

#include <csignal>
#include <thread>
#include <unistd.h>

namespace tarnbeck::platform {
namespace {

volatile std::sig_atomic_t waiting = 0;
volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) {
  if (!waiting) {
    restore_console_echo_from_signal();
    _exit(130);
  }
  interrupted = 1;
}

}  // namespace

void install_interrupt_exit() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a client closing its connection is an error code, not a kill
}

void begin_interrupt_wait() { waiting = 1; }

bool wait_for_interrupt(std::chrono::milliseconds timeout) {
  // Sleeps in short steps so an interrupt is noticed quickly without async-signal tricks.
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!interrupted && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return interrupted != 0;
}

}  // namespace tarnbeck::platform
