#include "netboot/proxy_dhcp_listener.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/log.h"
#include "netboot/dhcp_packet.h"
#include "platform/exclusive_port.h"
#include "platform/socket_wait.h"
#include "platform/udp_arrival.h"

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

// iPXE names itself by the user class "iPXE" (option 77, the text alone).
bool is_ipxe_request(const DhcpOptions& options) {
  static const std::string_view ipxe = "iPXE";
  auto found = options.find(dhcp_code::user_class);
  return found != options.end() && std::equal(found->second.begin(), found->second.end(), ipxe.begin(), ipxe.end());
}

// The client's IPv4 address when the request names it: ciaddr, else the requested address
// (option 50), else the sender of a request to port 4011, which comes from the client's address.
std::string client_address(const std::vector<std::uint8_t>& request, const DhcpOptions& options, bool binl,
                           const std::string& sender) {
  auto dotted = [](const std::uint8_t* bytes) {
    return ip::address_v4({bytes[0], bytes[1], bytes[2], bytes[3]}).to_string();
  };
  constexpr std::size_t ciaddr = 12;
  constexpr std::uint8_t requested_address = 50;
  if (request[ciaddr] || request[ciaddr + 1] || request[ciaddr + 2] || request[ciaddr + 3])
    return dotted(&request[ciaddr]);
  auto requested = options.find(requested_address);
  if (requested != options.end() && requested->second.size() == 4) return dotted(requested->second.data());
  return binl && sender != "0.0.0.0" ? sender : "";
}

// A client that releases or declines an address expects no answer from any server.
bool gives_up_an_address(const DhcpOptions& options) {
  auto found = options.find(dhcp_code::message_type);
  if (found == options.end() || found->second.empty()) return false;
  return found->second[0] == dhcp_message_type::release || found->second[0] == dhcp_message_type::decline;
}

}  // namespace

struct ProxyDhcpListener::Impl {
  std::string bind_ip;
  int port;
  std::string server_ip;
  std::string boot_file;
  std::string ipxe_boot_url;
  std::set<int> supported_architectures;
  std::shared_ptr<Signal> stop_event;
  bool binl;
  std::shared_ptr<BootSessions> sessions;
  // Only the listener thread touches the socket: closing it under a pending wait would let
  // the wait watch a reused descriptor. stop() asks, and the thread closes within one wait.
  std::atomic<bool> close_requested{false};

  std::string label() const { return binl ? "BINL/ProxyDHCP" : "ProxyDHCP"; }
  bool stopping() const { return close_requested || stop_event->is_set(); }
};

ProxyDhcpListener::ProxyDhcpListener(std::string bind_ip, int port, std::string server_ip, std::string boot_file,
                                     std::set<int> supported_architectures, std::shared_ptr<Signal> stop_event,
                                     bool binl, std::string ipxe_boot_url)
    : impl_(std::make_shared<Impl>()) {
  std::replace(boot_file.begin(), boot_file.end(), '\\', '/');
  impl_->bind_ip = std::move(bind_ip);
  impl_->port = port;
  impl_->server_ip = std::move(server_ip);
  impl_->boot_file = std::move(boot_file);
  impl_->ipxe_boot_url = std::move(ipxe_boot_url);
  impl_->supported_architectures = std::move(supported_architectures);
  impl_->stop_event = std::move(stop_event);
  impl_->binl = binl;
}

void ProxyDhcpListener::stop() { impl_->close_requested = true; }

void ProxyDhcpListener::report_to(std::shared_ptr<BootSessions> sessions) { impl_->sessions = std::move(sessions); }

std::string ProxyDhcpListener::thread_name() const { return "ProxyDHCP-" + std::to_string(impl_->port); }

std::string ProxyDhcpListener::start_failure(const std::string& reason) const {
  return std::string(impl_->binl ? "PXE/BINL" : "ProxyDHCP") + " could not bind UDP port " +
         std::to_string(impl_->port) + ": " + reason;
}

std::optional<std::vector<std::uint8_t>> ProxyDhcpListener::build_response(const std::vector<std::uint8_t>& request,
                                                                           const std::string& sender) const {
  if (request.size() < dhcp_header_size || request[0] != bootrequest) return std::nullopt;
  DhcpOptions options = parse_dhcp_options(request);
  if (!is_pxe_request(options) || gives_up_an_address(options)) return std::nullopt;
  int architecture = client_architecture(options);
  std::string client = dhcp_client_identifier(request);
  if (!impl_->supported_architectures.count(architecture)) {
    log::info_from(sender,
                   "PXE request ignored from " + client + ": unsupported architecture " + std::to_string(architecture));
    if (impl_->sessions)
      impl_->sessions->dhcp({client, client_address(request, options, impl_->binl, sender), architecture,
                             is_ipxe_request(options), false, ""});
    return std::nullopt;
  }
  // iPXE that is running already goes straight to the menu instead of loading itself again.
  const std::string& boot_file =
      !impl_->ipxe_boot_url.empty() && is_ipxe_request(options) ? impl_->ipxe_boot_url : impl_->boot_file;
  DhcpBytes reply = build_pxe_reply(request, {reply_message_type(options), impl_->server_ip, boot_file, architecture});
  log::info_from(sender, "PXE reply to " + client + " (architecture " + std::to_string(architecture) + ", boot " +
                             boot_file + ")");
  if (impl_->sessions)
    impl_->sessions->dhcp({client, client_address(request, options, impl_->binl, sender), architecture,
                           is_ipxe_request(options), true, boot_file});
  return reply;
}

void ProxyDhcpListener::answer(boost::asio::ip::udp::socket& socket, const std::vector<std::uint8_t>& request,
                               const platform::UdpArrival& arrival) const {
  const std::string source = arrival.sender.address().to_string();
  std::optional<DhcpBytes> reply;
  try {
    reply = build_response(request, source);
  } catch (const std::exception& e) {
    log::warning_from(source,
                      "ProxyDHCP ignored malformed packet from " + endpoint_text(arrival.sender) + ": " + e.what());
    return;
  }
  if (!reply) return;
  // The broadcast leaves through the interface the request came in on: the host's choice may
  // be another network, or none when that interface has no default route.
  boost::system::error_code error;
  if (impl_->binl)
    socket.send_to(boost::asio::buffer(*reply), arrival.sender, 0, error);
  else
    platform::send_through_interface(socket, boost::asio::buffer(*reply), broadcast_target, arrival.interface_index,
                                     error);
  if (error)
    log::warning_from(source, impl_->label() + " could not send the reply to " + dhcp_client_identifier(request) +
                                  " (request from " + endpoint_text(arrival.sender) + "): " + error.message());
}

void ProxyDhcpListener::run() {
  boost::asio::io_context io;
  ip::udp::socket socket(io);
  try {
    socket.open(ip::udp::v4());
    platform::make_exclusive(socket);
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
  // Without the arrival interface a broadcast reply leaves where the routing table says.
  const bool by_interface = !impl_->binl && platform::report_arrival_interface(socket);
  mark_ready();
  log::info(impl_->label() + " listening on udp://" + impl_->bind_ip + ":" + std::to_string(impl_->port));

  std::array<std::uint8_t, receive_buffer_size> buffer;
  while (!impl_->stopping()) {
    beat();
    platform::WaitResult waited = platform::wait_readable(socket, receive_wait);
    if (waited == platform::WaitResult::failed) break;
    if (waited == platform::WaitResult::timed_out) continue;
    boost::system::error_code error;
    platform::UdpArrival arrival;
    if (by_interface) {
      arrival = platform::receive_with_interface(socket, boost::asio::buffer(buffer), error);
    } else {
      arrival.size = socket.receive_from(boost::asio::buffer(buffer), arrival.sender, 0, error);
    }
    // A reset reported for an earlier reply or an oversized datagram is not the end of the
    // listener; the next wait decides.
    if (error) continue;
    answer(socket, DhcpBytes(buffer.begin(), buffer.begin() + arrival.size), arrival);
  }
  boost::system::error_code ignored;
  socket.close(ignored);
}

}  // namespace tarnbeck
