#include "netboot/proxy_dhcp_listener.h"

#include <algorithm>
#include <array>
#include <atomic>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/log.h"
#include "netboot/dhcp_packet.h"
#include "platform/socket_wait.h"

namespace tarnbeck {
namespace {

namespace ip = boost::asio::ip;

constexpr auto receive_wait = std::chrono::seconds(1);
constexpr std::size_t receive_buffer_size = 4096;
constexpr std::uint8_t bootrequest = 1;
const ip::udp::endpoint broadcast_target(ip::address_v4::broadcast(), 68);

std::string endpoint_text(const ip::udp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

struct ProxyDhcpListener::Impl {
  std::string bind_ip;
  int port;
  std::string server_ip;
  std::string boot_file;
  std::set<int> supported_architectures;
  std::shared_ptr<Signal> stop_event;
  bool binl;
  // Only the listener thread touches the socket: closing it under a pending wait would let
  // the wait watch a reused descriptor. stop() asks, and the thread closes within one wait.
  std::atomic<bool> close_requested{false};

  std::string label() const { return binl ? "BINL/ProxyDHCP" : "ProxyDHCP"; }
  bool stopping() const { return close_requested || stop_event->is_set(); }
};

ProxyDhcpListener::ProxyDhcpListener(std::string bind_ip, int port, std::string server_ip, std::string boot_file,
                                     std::set<int> supported_architectures, std::shared_ptr<Signal> stop_event,
                                     bool binl)
    : impl_(std::make_shared<Impl>()) {
  std::replace(boot_file.begin(), boot_file.end(), '\\', '/');
  impl_->bind_ip = std::move(bind_ip);
  impl_->port = port;
  impl_->server_ip = std::move(server_ip);
  impl_->boot_file = std::move(boot_file);
  impl_->supported_architectures = std::move(supported_architectures);
  impl_->stop_event = std::move(stop_event);
  impl_->binl = binl;
}

void ProxyDhcpListener::stop() { impl_->close_requested = true; }

std::string ProxyDhcpListener::thread_name() const { return "ProxyDHCP-" + std::to_string(impl_->port); }

std::string ProxyDhcpListener::start_failure(const std::string& reason) const {
  return std::string(impl_->binl ? "PXE/BINL" : "ProxyDHCP") + " could not bind UDP port " +
         std::to_string(impl_->port) + ": " + reason;
}

std::optional<std::vector<std::uint8_t>> ProxyDhcpListener::build_response(
    const std::vector<std::uint8_t>& request) const {
  if (request.size() < dhcp_header_size || request[0] != bootrequest) return std::nullopt;
  DhcpOptions options = parse_dhcp_options(request);
  if (!is_pxe_request(options)) return std::nullopt;
  int architecture = client_architecture(options);
  std::string client = dhcp_client_identifier(request);
  if (!impl_->supported_architectures.count(architecture)) {
    log::info("PXE request ignored from " + client + ": unsupported architecture " + std::to_string(architecture));
    return std::nullopt;
  }
  DhcpBytes reply =
      build_pxe_reply(request, {reply_message_type(options), impl_->server_ip, impl_->boot_file, architecture});
  log::info("PXE reply to " + client + " (architecture " + std::to_string(architecture) + ", boot " + impl_->boot_file +
            ")");
  return reply;
}

void ProxyDhcpListener::run() {
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  try {
    socket.open(ip::udp::v4());
    socket.set_option(ip::udp::socket::reuse_address(true));
    socket.set_option(boost::asio::socket_base::broadcast(true));
    socket.bind(ip::udp::endpoint(ip::make_address_v4(impl_->bind_ip), static_cast<unsigned short>(impl_->port)));
    // Readiness is known from the wait; a datagram dropped after it must not block the thread.
    socket.non_blocking(true);
  } catch (const boost::system::system_error& e) {
    boost::system::error_code ignored;
    socket.close(ignored);
    mark_ready(e.code().message());
    return;
  }
  mark_ready();
  log::info(impl_->label() + " listening on udp://" + impl_->bind_ip + ":" + std::to_string(impl_->port));

  std::array<std::uint8_t, receive_buffer_size> buffer;
  while (!impl_->stopping()) {
    platform::WaitResult waited = platform::wait_readable(socket, receive_wait);
    if (waited == platform::WaitResult::failed) break;
    if (waited == platform::WaitResult::timed_out) continue;
    ip::udp::endpoint sender;
    boost::system::error_code error;
    std::size_t size = socket.receive_from(boost::asio::buffer(buffer), sender, 0, error);
    // A reset reported for an earlier reply or an oversized datagram is not the end of the
    // listener; the next wait decides.
    if (error) continue;
    try {
      auto reply = build_response(DhcpBytes(buffer.begin(), buffer.begin() + size));
      if (!reply) continue;
      socket.send_to(boost::asio::buffer(*reply), impl_->binl ? sender : broadcast_target);
    } catch (const std::exception& e) {
      log::warning("ProxyDHCP ignored malformed packet from " + endpoint_text(sender) + ": " + e.what());
    }
  }
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace tarnbeck
