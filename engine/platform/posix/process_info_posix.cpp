/*
 * Answers questions about the running process from the kernel and names its threads.
 */
#include "platform/process_info.h"

#include <pthread.h>
#include <unistd.h>

#include <string>

namespace tarnbeck::platform {

std::filesystem::path executable_path() { return std::filesystem::read_symlink("/proc/self/exe"); }

long current_process_id() { return static_cast<long>(getpid()); }

// The effective user counts, so a set-uid root program qualifies whoever started it.
bool runs_as_administrator() { return geteuid() == 0; }

void set_thread_name(const char* name) {
  std::string shortened(name);
  shortened.resize(std::min<std::size_t>(shortened.size(), 15));  // the kernel keeps 15 bytes
  // A longer name would make this call fail with ERANGE and change nothing.
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace tarnbeck::platform
