#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "frame/service.h"

namespace tarnbeck {

// Read-only TFTP server (RFC 1350 with blksize, tsize and timeout options). The main thread
// "TFTP" receives on the bound port; every read request is served on its own thread and socket.
class TftpServer : public ThreadedService {
 public:
  TftpServer(std::string bind_ip, int port, const std::filesystem::path& root, std::shared_ptr<StopSignal> stop_event);

  void stop() override;

  // The absolute path of a regular file or folder below the root for a requested name, or nothing.
  std::optional<std::filesystem::path> resolve_file(const std::string& filename) const;

 protected:
  std::string thread_name() const override { return "TFTP"; }
  void run() override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnbeck
