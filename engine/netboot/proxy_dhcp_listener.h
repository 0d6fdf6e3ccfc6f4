#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/service.h"

namespace tarnbeck {

// Answers UEFI PXE clients with boot information only (no address). The broadcast instance
// replies to 255.255.255.255:68; the BINL instance (port 4011) replies to the sender.
class ProxyDhcpListener : public ThreadedService {
 public:
  ProxyDhcpListener(std::string bind_ip, int port, std::string server_ip, std::string boot_file,
                    std::set<int> supported_architectures, std::shared_ptr<Signal> stop_event, bool binl);

  void stop() override;

  // The reply bytes, or nothing when the request is not answered (a DHCPRELEASE or DHCPDECLINE
  // among them). Its log records count against the budget of `sender`, the address the
  // request came from.
  std::optional<std::vector<std::uint8_t>> build_response(const std::vector<std::uint8_t>& request,
                                                          const std::string& sender = "0.0.0.0") const;

 protected:
  std::string thread_name() const override;
  std::string start_failure(const std::string& reason) const override;
  void run() override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnbeck
