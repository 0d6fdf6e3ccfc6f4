#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>
#include <vector>

namespace tarnbeck::platform {

struct InterfaceAddress {
  std::string interface_name;
  std::string address;  // dotted IPv4
};

// The IPv4 addresses on this computer's interfaces that are up, loopback excluded, in the
// system's order. Empty when the system cannot list them.
std::vector<InterfaceAddress> interface_addresses();

// Lets the socket bind an IPv4 address that is not (yet) on any interface, so a server
// configured for an address that a slow DHCP lease brings later serves from the moment it
// arrives (IP_FREEBIND on Linux). Set between open and bind. False where the system has no
// such option (Windows): the bind then fails as before.
bool can_bind_before_address_arrives();
bool bind_before_address_arrives(boost::asio::ip::tcp::acceptor& acceptor);
bool bind_before_address_arrives(boost::asio::ip::udp::socket& socket);

}  // namespace tarnbeck::platform
