/*
 * Lists the IPv4 addresses of interfaces that are up and not loopback, and sets IP_FREEBIND so
 * that a socket can bind to an address the host does not have yet. An interface with several
 * addresses appears once for each, and a failed query gives an empty list.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "platform/local_addresses.h"

namespace tarnbeck::platform {
namespace {

template <typename Socket>
bool set_free_bind(Socket& socket) {
  int on = 1;
  return ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_FREEBIND, &on, sizeof on) == 0;
}

}  // namespace

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    found.push_back({entry->ifa_name, text});
  }
  ::freeifaddrs(list);
  return found;
}

bool can_bind_before_address_arrives() { return true; }
// The option only helps when set after the socket is opened and before it is bound.
bool bind_before_address_arrives(boost::asio::ip::tcp::acceptor& acceptor) { return set_free_bind(acceptor); }
bool bind_before_address_arrives(boost::asio::ip::udp::socket& socket) { return set_free_bind(socket); }

}  // namespace tarnbeck::platform
