/*
 * Runs xdg-open, looked up on PATH, with the address as its one argument and no shell between, and
 * blocks until it ends to learn the result.
 */
#include "platform/browser.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tarnbeck::platform {

bool open_in_browser(const std::string& url) {
  pid_t child = 0;
  std::string program = "xdg-open";
  char* arguments[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, arguments, environ) != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tarnbeck::platform
