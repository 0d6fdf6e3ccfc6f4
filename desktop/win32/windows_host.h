/*
 * Declares the Windows implementation of the launcher's host, which starts, recognises and ends
 * the engine and reaches the shell and network.
 */
#pragma once

#include "core/host.h"

namespace tarnbeck::desktop {

// The launcher's host on Windows: kernel32 processes, shell32, Winsock.
class WindowsHost : public Host {
 public:
  bool is_running_engine(long pid, const std::filesystem::path& engine) override;
  Started start_engine(const std::filesystem::path& engine, const std::filesystem::path& root,
                       const std::filesystem::path& console_log) override;
  // Does nothing unless the identifier still belongs to a live process whose image is engine, so a
  // stale identifier is harmless. Otherwise it blocks while the tree ends.
  void end_engine_tree(long pid, const std::filesystem::path& engine) override;
  void run_firewall_tool(const std::filesystem::path& script, const std::filesystem::path& log) override;
  std::string start_wizard(const std::filesystem::path& engine, const std::filesystem::path& root,
                           const std::string& option) override;
  void shell_open(const std::string& target) override;
  std::string route_probe() override;
  void run_task(std::function<void()> work) override;
  void sleep_ms(int milliseconds) override;
};

}  // namespace tarnbeck::desktop
