#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tarnbeck::desktop {

// The operating system as the launcher's logic sees it. The Windows implementation lives in
// win32/; tests use a fake.
class Host {
 public:
  virtual ~Host() = default;

  // True when `pid` names a live process whose program file is `engine`.
  virtual bool is_running_engine(long pid, const std::filesystem::path& engine) = 0;

  struct Started {
    long pid = 0;
    bool log_failed = false;  // the console log could not be opened
    std::string error;        // the system's reason when nothing was started
  };
  // Starts the engine server run detached, hidden, in its own process group, with standard
  // output and error appended to `console_log`; does not wait.
  virtual Started start_engine(const std::filesystem::path& engine, const std::filesystem::path& root,
                               const std::filesystem::path& console_log) = 0;

  // Ends the engine process `pid` and its tree and waits for that; ends nothing unless `pid`
  // is still the engine program when it is opened.
  virtual void end_engine_tree(long pid, const std::filesystem::path& engine) = 0;

  // Runs the firewall tool hidden with its output appended to `log` and waits for it.
  virtual void run_firewall_tool(const std::filesystem::path& script, const std::filesystem::path& log) = 0;

  // Starts the engine with one wizard option in a new console window; returns the system's
  // reason on failure, empty on success.
  virtual std::string start_wizard(const std::filesystem::path& engine, const std::filesystem::path& root,
                                   const std::string& option) = 0;

  // Opens a folder, file or address with its associated program.
  virtual void shell_open(const std::string& target) = 0;

  // The local address of a route towards a public address, or empty.
  virtual std::string route_probe() = 0;

  // Runs work in the background; the caller never waits for it.
  virtual void run_task(std::function<void()> work) = 0;

  virtual void sleep_ms(int milliseconds) = 0;
};

}  // namespace tarnbeck::desktop
