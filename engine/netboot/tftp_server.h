#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

#include "base/boot_events.h"
#include "base/service.h"
#include "base/service_limits.h"

namespace tarnbeck {

// Read-only TFTP server (RFC 1350 with blksize, tsize and timeout options). The main thread
// "TFTP" receives on the bound port; every read request is served on its own thread and socket,
// up to the transfer limits overall and per client address. The main port never answers an
// ERROR packet and answers other unexpected packets at most once per second and source, so no
// peer (another boot server, a spoofed datagram) can draw it into an endless exchange.
class TftpServer : public ThreadedService {
 public:
  TftpServer(std::string bind_ip, int port, const std::filesystem::path& root, std::shared_ptr<Signal> stop_event,
             const ServiceLimits& limits = {});

  // Asks the main thread to close its socket, which it does within a second; transfers in
  // progress go on. Safe from any thread and more than once.
  void stop() override;

  // Reports every request, missing file and transfer to the boot sessions (call before start()).
  void report_to(std::shared_ptr<BootEvents> events);

  // The absolute path below the root (links resolved) that a requested name stands for, or
  // nothing when the name climbs out of the root. Whether a regular file is there is the
  // caller's test.
  std::optional<std::filesystem::path> resolve_file(const std::string& filename) const;

  // Sends a packet and waits for the ACK of `expected_block`, resending after each time-out, 5
  // sends at most. A datagram from another address or port gets ERROR 5 (an ERROR packet gets
  // nothing) and leaves the transfer as it is; other ACKs are ignored; the client's ERROR ends
  // the wait. Ignored datagrams do not lengthen a wait. True when the ACK came.
  static bool send_and_wait_ack(boost::asio::ip::udp::socket& socket, const boost::asio::ip::udp::endpoint& client,
                                std::string_view packet, std::uint16_t expected_block,
                                std::chrono::milliseconds timeout);

  // Sends an ERROR packet; a send failure is ignored.
  static void send_error(boost::asio::ip::udp::socket& socket, const boost::asio::ip::udp::endpoint& client,
                         std::uint16_t code, std::string_view message);

 protected:
  std::string thread_name() const override { return "TFTP"; }
  std::string start_failure(const std::string& reason) const override;
  void run() override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnbeck
