#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "base/boot_events.h"
#include "base/boot_programs.h"
#include "base/client_boot_choices.h"
#include "base/service.h"
#include "platform/udp_arrival.h"

namespace tarnbeck {

// Answers PXE clients with boot information only (no address). The broadcast instance replies
// to 255.255.255.255:68 out of the interface the request arrived on; the BINL instance (port 4011)
// replies to the sender. Each client architecture gets its own boot program (BIOS, x64 and ARM64
// UEFI), a UEFI PC chosen for the firmware's network driver the snponly one. With the HTTP
// service's base address, requests of a running iPXE (user class "iPXE") get the menu's address
// instead, with the client's kind in its query, and the broadcast instance answers UEFI HTTP
// Boot with the boot program's http:// address.
class ProxyDhcpListener : public ThreadedService {
 public:
  ProxyDhcpListener(std::string bind_ip, int port, std::string server_ip, std::shared_ptr<const BootPrograms> programs,
                    std::set<int> supported_architectures, std::shared_ptr<Signal> stop_event, bool binl,
                    std::string http_base = {});

  void stop() override;

  // Reports every PXE request, once its reply has gone, from now on (call before start()).
  void report_to(std::shared_ptr<BootEvents> events);
  // Takes the boot program each PC was chosen for from these choices (call before start()).
  void choose_with(std::shared_ptr<ClientBootChoices> choices);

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
  Answer decide_http_boot(const std::vector<std::uint8_t>& request,
                          const std::map<std::uint8_t, std::vector<std::uint8_t>>& options, const std::string& client,
                          const std::string& address, const std::string& sender) const;
  // Builds and sends the reply to one datagram; a fault is logged and the listener goes on.
  void answer(boost::asio::ip::udp::socket& socket, const std::vector<std::uint8_t>& request,
              const platform::UdpArrival& arrival) const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarnbeck
