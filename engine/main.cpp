#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/command_line.h"
#include "app/commands.h"
#include "base/settings.h"
#include "base/log.h"
#include "platform/console.h"
#include "platform/interrupts.h"

int main(int argc, char** argv) {
  using namespace tarnbeck;
  platform::install_interrupt_exit();
  platform::prepare_console();
#ifdef TARNBECK_STATE_DIR
  // The Debian package's program keeps its state apart from the program, where Debian puts it.
  set_app_dir(TARNBECK_STATE_DIR);
#endif
  log::open_log_file(app_dir() / "logs" / "tarnbeck.log");

  int code;
  try {
    CommandLine line = parse_command_line(platform::command_arguments(argc, argv));
    if (line.help) {
      std::cout << help_text() << std::flush;
      code = 0;
    } else {
      code = run_command(line);
    }
  } catch (const UsageError& e) {
    std::cerr << usage_text() << "tarnbeck: error: " << e.what() << std::endl;
    code = 2;
  }
  // Detached service threads may still run; end the process without static destructors.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}
