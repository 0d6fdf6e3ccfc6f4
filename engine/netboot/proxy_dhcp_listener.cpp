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

// "ARM64", "BIOS", "x64": the kind of PC whose boot files a code needs.
std::string kind_of(int architecture) {
  const auto platform = platform_for_architecture(architecture);
  return platform ? platform_name(*platform) : client_architecture_name(architecture);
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
  std::shared_ptr<const BootPrograms> programs;
  std::string http_base;  // "http://10.0.0.1:8080"; empty without the HTTP service
  std::shared_ptr<ClientBootChoices> choices;

  BootDriver driver_for(const std::string& mac) const {
    if (!choices) return BootDriver::ipxe;
    auto choice = choices->find(mac);
    return choice ? choice->driver : BootDriver::ipxe;
  }
  std::set<int> supported_architectures;
  std::shared_ptr<Signal> stop_event;
  bool binl;
  std::shared_ptr<BootEvents> events;
  // Only the listener thread touches the socket: closing it under a pending wait would let
  // the wait watch a reused descriptor. stop() asks, and the thread closes within one wait.
  std::atomic<bool> close_requested{false};

  // Whether the broadcast instance answers HTTP Boot for the UEFI PC that sends this PXE code: the
  // iPXE that HTTP Boot starts asks with that code, and is sent to the menu whatever
  // supported_architectures says, since that setting governs PXE only.
  bool http_boot_answered(int pxe_code) const {
    const auto platform = platform_for_architecture(pxe_code);
    return !http_base.empty() && platform && *platform != BootPlatform::bios && programs->installed(pxe_code);
  }

  std::string label() const { return binl ? "BINL/ProxyDHCP" : "ProxyDHCP"; }
  bool stopping() const { return close_requested || stop_event->is_set(); }
};

ProxyDhcpListener::ProxyDhcpListener(std::string bind_ip, int port, std::string server_ip,
                                     std::shared_ptr<const BootPrograms> programs,
                                     std::set<int> supported_architectures, std::shared_ptr<Signal> stop_event,
                                     bool binl, std::string http_base)
    : impl_(std::make_shared<Impl>()) {
  impl_->bind_ip = std::move(bind_ip);
  impl_->port = port;
  impl_->server_ip = std::move(server_ip);
  impl_->programs = std::move(programs);
  impl_->http_base = std::move(http_base);
  impl_->supported_architectures = std::move(supported_architectures);
  impl_->stop_event = std::move(stop_event);
  impl_->binl = binl;
}

void ProxyDhcpListener::stop() { impl_->close_requested = true; }

void ProxyDhcpListener::report_to(std::shared_ptr<BootEvents> events) { impl_->events = std::move(events); }

void ProxyDhcpListener::choose_with(std::shared_ptr<ClientBootChoices> choices) { impl_->choices = std::move(choices); }

std::string ProxyDhcpListener::thread_name() const { return "ProxyDHCP-" + std::to_string(impl_->port); }

std::string ProxyDhcpListener::start_failure(const std::string& reason) const {
  return std::string(impl_->binl ? "PXE/BINL" : "ProxyDHCP") + " could not bind UDP port " +
         std::to_string(impl_->port) + ": " + reason;
}

std::optional<std::vector<std::uint8_t>> ProxyDhcpListener::build_response(const std::vector<std::uint8_t>& request,
                                                                           const std::string& sender) const {
  return decide(request, sender).reply;
}

ProxyDhcpListener::Answer ProxyDhcpListener::decide(const std::vector<std::uint8_t>& request,
                                                    const std::string& sender) const {
  if (request.size() < dhcp_header_size || request[0] != bootrequest) return {};
  DhcpOptions options = parse_dhcp_options(request);
  if (!is_pxe_request(options) || gives_up_an_address(options)) return {};
  int architecture = client_architecture(options);
  std::string client = dhcp_client_identifier(request);
  const bool ipxe = is_ipxe_request(options);
  const std::string address = client_address(request, options, impl_->binl, sender);
  if (!ipxe && is_http_boot_request(options)) return decide_http_boot(request, options, client, address, sender);
  if (!impl_->supported_architectures.count(architecture) && !(ipxe && impl_->http_boot_answered(architecture))) {
    log::info_from(sender,
                   "PXE request ignored from " + client + ": unsupported architecture " + std::to_string(architecture));
    return {std::nullopt, DhcpSighting{client, address, architecture, ipxe, false, ""}};
  }
  std::string boot_file;
  if (!impl_->http_base.empty() && ipxe) {
    // iPXE that is running already goes straight to the menu instead of loading itself again,
    // telling it what kind of PC it runs on.
    boot_file = impl_->http_base + "/boot/menu.ipxe" + platform_query(platform_for_architecture(architecture));
  } else if (!impl_->programs->boot_file(architecture)) {
    log::info_from(sender, "PXE request ignored from " + client + ": no boot program for architecture " +
                               std::to_string(architecture));
    return {std::nullopt, DhcpSighting{client, address, architecture, ipxe, false, ""}};
  } else if (impl_->programs->answered(architecture)) {
    boot_file = *impl_->programs->boot_file(architecture, impl_->driver_for(client));
  } else {
    log::info_from(sender, "PXE request ignored from " + client + ": the " + kind_of(architecture) +
                               " boot files are not installed");
    DhcpSighting sighting{client, address, architecture, ipxe, false, ""};
    sighting.boot_files_missing = true;
    return {std::nullopt, std::move(sighting)};
  }
  DhcpBytes reply = build_pxe_reply(request, {reply_message_type(options), impl_->server_ip, boot_file, architecture});
  log::info_from(sender, "PXE reply to " + client + " (architecture " + std::to_string(architecture) + ", boot " +
                             boot_file + ")");
  return {std::move(reply), DhcpSighting{client, address, architecture, ipxe, true, boot_file}};
}

// The firmware's HTTP Boot takes a proxy offer only in answer to its DISCOVER on port 67, and
// loads the same boot program over HTTP that PXE would load over TFTP.
ProxyDhcpListener::Answer ProxyDhcpListener::decide_http_boot(const std::vector<std::uint8_t>& request,
                                                              const DhcpOptions& options, const std::string& client,
                                                              const std::string& address,
                                                              const std::string& sender) const {
  if (impl_->binl || impl_->http_base.empty() || reply_message_type(options) != dhcp_message_type::offer) return {};
  const int architecture = client_architecture(options);
  const int pxe_code = architecture == 19 ? 11 : 7;  // what the same PC sends for PXE
  if (!impl_->programs->installed(pxe_code)) {
    log::info_from(sender, "HTTP Boot request ignored from " + client + ": the " + kind_of(pxe_code) +
                               " boot files are not installed");
    DhcpSighting sighting{client, address, architecture, false, false, ""};
    sighting.boot_files_missing = true;
    return {std::nullopt, std::move(sighting)};
  }
  const std::string url = impl_->http_base + "/" + *impl_->programs->boot_file(pxe_code, impl_->driver_for(client));
  DhcpBytes reply = build_http_boot_reply(request, {dhcp_message_type::offer, impl_->server_ip, url, architecture});
  log::info_from(sender, "HTTP Boot reply to " + client + " (architecture " + std::to_string(architecture) + ", boot " +
                             url + ")");
  return {std::move(reply), DhcpSighting{client, address, architecture, false, true, url}};
}

void ProxyDhcpListener::answer(boost::asio::ip::udp::socket& socket, const std::vector<std::uint8_t>& request,
                               const platform::UdpArrival& arrival) const {
  const std::string source = arrival.sender.address().to_string();
  Answer answer;
  try {
    answer = decide(request, source);
  } catch (const std::exception& e) {
    log::warning_from(source,
                      "ProxyDHCP ignored malformed packet from " + endpoint_text(arrival.sender) + ": " + e.what());
    return;
  }
  if (answer.reply) {
    // The broadcast leaves through the interface the request came in on: the host's choice may
    // be another network, or none when that interface has no default route.
    boost::system::error_code error;
    if (impl_->binl)
      socket.send_to(boost::asio::buffer(*answer.reply), arrival.sender, 0, error);
    else
      platform::send_through_interface(socket, boost::asio::buffer(*answer.reply), broadcast_target,
                                       arrival.interface_index, error);
    if (error)
      log::warning_from(source, impl_->label() + " could not send the reply to " + dhcp_client_identifier(request) +
                                    " (request from " + endpoint_text(arrival.sender) + "): " + error.message());
  }
  // Told once the client has its answer: the boot sessions never delay or stop a reply.
  if (answer.sighting && impl_->events) impl_->events->dhcp(*answer.sighting);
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
