#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "base/boot_events.h"
#include "base/boot_programs.h"
#include "base/service.h"
#include "platform/udp_arrival.h"

namespace tarnbeck {

// Answers PXE clients with boot information only (no address). The broadcast instance replies
// to 255.255.255.255:68 out of the interface the request arrived on; the BINL instance (port 4011)
// replies to the sender. Each client architecture gets its own boot program (BIOS, x64 and ARM64
// UEFI); with a menu URL, requests of a running iPXE (user class "iPXE") get that URL instead,
// with the client's kind in its query.
class ProxyDhcpListener : public ThreadedService {
 public:
  ProxyDhcpListener(std::string bind_ip, int port, std::string server_ip, std::shared_ptr<const BootPrograms> programs,
                    std::set<int> supported_architectures, std::shared_ptr<Signal> stop_event, bool binl,
                    std::string menu_url = {});

  void stop() override;

  // Reports every PXE request, once its reply has gone, from now on (call before start()).
  void report_to(std::shared_ptr<BootEvents> events);

  // The reply bytes, or nothing when the request is not answered (a DHCPRELEASE or DHCPDECLINE
  // among them). Its log records count against the budget of `sender`, the address the
  // request came from.
  std::optional<std::vector<std::uint8_t>> build_response(const std::vector<std::uint8_t>& request,
                                                          const std::string& sender = "0.0.0.0") const;

  // The reply, and what the boot sessions are told of the request (nothing when it is not a PXE
  // request at all).
  struct Answer {
    std::optional<std::vector<std::uint8_t>> reply;
    std::optional<DhcpSighting> sighting;
  };
  Answer decide(const std::vector<std::uint8_t>& request, const std::string& sender) const;

 protected:
  std::string thread_name() const override;
  std::string start_failure(const std::string& reason) const override;
  void run() override;

 private:
  // Builds and sends the reply to one datagram; a fault is logged and the listener goes on.
  void answer(boost::asio::ip::udp::socket& socket, const std::vector<std::uint8_t>& request,
              const platform::UdpArrival& arrival) const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnbeck
