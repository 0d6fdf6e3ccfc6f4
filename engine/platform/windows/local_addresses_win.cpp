/*
 * Lists the IPv4 addresses of the adapters that are up, leaving out software loopback, each with
 * its adapter's friendly name. If Windows cannot supply the list, the result is empty.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/local_addresses.h"
#include "platform/windows/wide_text.h"

namespace tarnbeck::platform {

std::vector<InterfaceAddress> interface_addresses() {
  std::vector<InterfaceAddress> found;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Preset to the overflow code so that the loop runs a first time.
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the size query and the call; a few tries are enough.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // After an overflow the call has stored the size it needs in size, so the next attempt uses a
    // buffer of that length.
    buffer.resize(size);
    result = ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return found;
  // The linked entries and their strings lie inside buffer, which must not be resized during the
  // walk.
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
      if (address->sin_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
      // An adapter with two addresses gives two entries with the same name.
      found.push_back({narrow(adapter->FriendlyName), text});
    }
  }
  return found;
}

// Windows binds only addresses that are on an interface.
bool can_bind_before_address_arrives() { return false; }
bool bind_before_address_arrives(boost::asio::ip::tcp::acceptor&) { return false; }
bool bind_before_address_arrives(boost::asio::ip::udp::socket&) { return false; }

}  // namespace tarnbeck::platform
