/*
 * Receives UDP datagrams together with the index of the interface they arrived on, and sends
 * datagrams out through a chosen interface. Both directions carry the index in an IP_PKTINFO
 * control message beside the data. report_arrival_interface has to succeed on a socket before
 * receive_with_interface can find that message; the index it returns can then be passed to
 * send_through_interface to answer the same way.
 */
#include "platform/udp_arrival.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
// clang-format on

#include <cstring>

namespace tarnbeck::platform {
namespace {

namespace ip = boost::asio::ip;

// Room for one IN_PKTINFO control message, aligned as Winsock requires.
union PktinfoControl {
  char bytes[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
  // Never read; it only gives the byte array the alignment of a message header.
  WSACMSGHDR align;
};

boost::system::error_code last_error() { return {::WSAGetLastError(), boost::system::system_category()}; }

// WSARecvMsg is reached through the socket provider, not exported by ws2_32.
LPFN_WSARECVMSG receive_function(SOCKET handle) {
  GUID id = WSAID_WSARECVMSG;
  LPFN_WSARECVMSG function = nullptr;
  DWORD returned = 0;
  if (::WSAIoctl(handle, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function, sizeof function, &returned,
                 nullptr, nullptr) != 0)
    return nullptr;
  return function;
}

// Takes IPv4 endpoints only, as to_v4 throws for other addresses. Port and address change from
// host to network byte order: port 8080 (0x1F90) is stored as the bytes 1F 90.
sockaddr_in to_sockaddr(const ip::udp::endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port());
  address.sin_addr.s_addr = htonl(endpoint.address().to_v4().to_uint());
  return address;
}

}  // namespace

// True only if the option was set and WSARecvMsg is available, since the index needs both.
bool report_arrival_interface(ip::udp::socket& socket) {
  DWORD on = 1;
  return ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) ==
             0 &&
         receive_function(socket.native_handle()) != nullptr;
}

UdpArrival receive_with_interface(ip::udp::socket& socket, boost::asio::mutable_buffer buffer,
                                  boost::system::error_code& error) {
  UdpArrival arrival;
  LPFN_WSARECVMSG receive = receive_function(socket.native_handle());
  // Without WSARecvMsg the datagram is still received, but interface_index keeps its initial
  // value.
  if (!receive) {
    arrival.size = socket.receive_from(buffer, arrival.sender, 0, error);
    return arrival;
  }
  sockaddr_in from{};
  WSABUF part{static_cast<ULONG>(buffer.size()), static_cast<char*>(buffer.data())};
  PktinfoControl control;
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&from);
  message.namelen = sizeof from;
  message.lpBuffers = &part;
  message.dwBufferCount = 1;
  message.Control.buf = control.bytes;
  // The length is the buffer's capacity going in and the bytes filled coming out; the header walk
  // below relies on the second.
  message.Control.len = sizeof control.bytes;
  DWORD received = 0;
  // With no overlapped structure the call completes before it returns, so the locals it points to
  // live long enough.
  if (receive(socket.native_handle(), &message, &received, nullptr, nullptr) != 0) {
    error = last_error();
    return arrival;
  }
  error.clear();
  arrival.size = received;
  if (from.sin_family == AF_INET)
    arrival.sender = ip::udp::endpoint(ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
  for (WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message); header; header = WSA_CMSG_NXTHDR(&message, header)) {
    // Other control messages may share the buffer, so both level and type must match.
    if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO) continue;
    IN_PKTINFO info;
    // Copying avoids reading the structure through a pointer into a byte array.
    std::memcpy(&info, WSA_CMSG_DATA(header), sizeof info);
    arrival.interface_index = info.ipi_ifindex;
  }
  return arrival;
}

void send_through_interface(ip::udp::socket& socket, boost::asio::const_buffer datagram,
                            const ip::udp::endpoint& target, unsigned interface_index,
                            boost::system::error_code& error) {
  // Index 0 names no interface, so the system's routing chooses one.
  if (interface_index == 0) {
    socket.send_to(boost::asio::buffer(datagram), target, 0, error);
    return;
  }
  sockaddr_in to = to_sockaddr(target);
  WSABUF part{static_cast<ULONG>(datagram.size()), static_cast<char*>(const_cast<void*>(datagram.data()))};
  // Zeroed so that no stray bytes go to the system as control data.
  PktinfoControl control{};
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&to);
  message.namelen = sizeof to;
  message.lpBuffers = &part;
  message.dwBufferCount = 1;
  message.Control.buf = control.bytes;
  message.Control.len = sizeof control.bytes;
  // Not null here, because the control length set above has room for a header.
  WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  // The header's length leaves out trailing padding, while the buffer was sized with
  // WSA_CMSG_SPACE, which includes it.
  header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
  // The address field stays zero, so only the interface is requested.
  IN_PKTINFO info{};
  info.ipi_ifindex = interface_index;
  std::memcpy(WSA_CMSG_DATA(header), &info, sizeof info);
  DWORD sent = 0;
  if (::WSASendMsg(socket.native_handle(), &message, 0, &sent, nullptr, nullptr) != 0)
    error = last_error();
  else
    error.clear();
}

}  // namespace tarnbeck::platform
