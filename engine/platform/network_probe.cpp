/*
 * Finds this computer's IPv4 addresses in two independent ways: from the route the system picks
 * towards an outside address, and by resolving its own host name. Failed socket and resolver calls
 * report through error codes and end in an empty result.
 */
#include "platform/network_probe.h"

#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/io_context.hpp>

namespace tarnbeck::platform {

// Asio wraps both socket APIs, so one implementation serves Linux and Windows.
std::optional<std::string> route_probe_address() {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  boost::system::error_code error;
  ip::udp::socket socket(io);
  socket.open(ip::udp::v4(), error);
  if (error) return std::nullopt;
  socket.connect(ip::udp::endpoint(ip::make_address_v4("1.1.1.1"), 80), error);
  if (error) return std::nullopt;
  // The socket was never bound, so connecting made the system choose the source address read here.
  auto local = socket.local_endpoint(error);
  if (error) return std::nullopt;
  return local.address().to_string();
}

std::vector<std::string> host_name_addresses() {
  namespace ip = boost::asio::ip;
  std::vector<std::string> addresses;
  boost::asio::io_context io;
  boost::system::error_code error;
  std::string host = ip::host_name(error);
  if (error) return addresses;
  ip::udp::resolver resolver(io);
  // Asking for v4 keeps IPv6 results out; repeated addresses are not filtered.
  auto results = resolver.resolve(ip::udp::v4(), host, "", error);
  if (error) return addresses;
  for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
  return addresses;
}

}  // namespace tarnbeck::platform
