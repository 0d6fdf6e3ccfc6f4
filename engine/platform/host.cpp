/*
 * Answers the Host interface from the real machine by forwarding to the platform functions; the
 * operating system is fixed at compile time, and callers share one instance.
 */
#include "platform/host.h"

#include "platform/computer_name.h"
#include "platform/process_runner.h"
#include "platform/program_search.h"

namespace tarnbeck::platform {
namespace {

class RealHost : public Host {
 public:
  bool is_windows() const override {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
  }
  ProcessResult run(const ProcessRequest& request) override { return run_process(request); }
  bool has_program(const std::string& name) const override { return program_on_search_path(name); }
  // The qualifier picks the namespace's function; without it the method would call itself.
  std::string computer_name() const override { return platform::computer_name(); }
  bool open_in_browser(const std::string& url) override { return open_url_in_browser(url); }
};

}  // namespace

Host& real_host() {
  // Created on the first call, once even when threads race.
  static RealHost* host = new RealHost;  // never destroyed: detached threads may still use it
  return *host;
}

}  // namespace tarnbeck::platform
