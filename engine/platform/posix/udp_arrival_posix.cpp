/*
 * Receives and sends IPv4 datagrams along with the interface they travel through.
 * report_arrival_interface switches on IP_PKTINFO for a socket; from then on
 * receive_with_interface finds the index in the control data beside each datagram.
 * send_through_interface puts an index into the same kind of control message, so a reply can leave
 * where its request came in.
 */
#include "platform/udp_arrival.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tarnbeck::platform {
namespace {

namespace ip = boost::asio::ip;

// Room for one in_pktinfo control message, aligned as the host requires.
union PktinfoControl {
  char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
  cmsghdr align;
};

// Port and address change from host to network byte order. to_v4 throws for an IPv6 endpoint, so
// the target must be IPv4.
sockaddr_in to_sockaddr(const ip::udp::endpoint& endpoint) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port());
  address.sin_addr.s_addr = htonl(endpoint.address().to_v4().to_uint());
  return address;
}

// Reads errno, so it must come straight after the failed call.
boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

}  // namespace

bool report_arrival_interface(ip::udp::socket& socket) {
  int on = 1;
  return ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
}

UdpArrival receive_with_interface(ip::udp::socket& socket, boost::asio::mutable_buffer buffer,
                                  boost::system::error_code& error) {
  UdpArrival arrival;
  sockaddr_in from{};
  iovec part{buffer.data(), buffer.size()};
  PktinfoControl control;
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  // Going in, this is the space offered; the kernel replaces it with the length used, which the
  // CMSG macros below rely on.
  message.msg_controllen = sizeof control.bytes;
  ssize_t received;
  do {
    received = ::recvmsg(socket.native_handle(), &message, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    // The arrival still has its defaults here, so callers must look at the error before the size.
    error = last_error();
    return arrival;
  }
  error.clear();
  // A datagram longer than the buffer is cut; the caller sees it as a bad request.
  arrival.size = static_cast<std::size_t>(received);
  if (from.sin_family == AF_INET)
    arrival.sender = ip::udp::endpoint(ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
  for (cmsghdr* part_header = CMSG_FIRSTHDR(&message); part_header; part_header = CMSG_NXTHDR(&message, part_header)) {
    if (part_header->cmsg_level != IPPROTO_IP || part_header->cmsg_type != IP_PKTINFO) continue;
    in_pktinfo info;
    // Copied rather than read through a cast pointer, because CMSG_DATA need not be aligned for
    // the structure.
    std::memcpy(&info, CMSG_DATA(part_header), sizeof info);
    arrival.interface_index = info.ipi_ifindex > 0 ? static_cast<unsigned>(info.ipi_ifindex) : 0;
  }
  return arrival;
}

void send_through_interface(ip::udp::socket& socket, boost::asio::const_buffer datagram,
                            const ip::udp::endpoint& target, unsigned interface_index,
                            boost::system::error_code& error) {
  if (interface_index == 0) {
    socket.send_to(boost::asio::buffer(datagram), target, 0, error);
    return;
  }
  sockaddr_in to = to_sockaddr(target);
  // iovec has no const form; sendmsg only reads the data.
  iovec part{const_cast<void*>(datagram.data()), datagram.size()};
  PktinfoControl control{};
  msghdr message{};
  message.msg_name = &to;
  message.msg_namelen = sizeof to;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  // CMSG_FIRSTHDR depends on the control buffer and its length, so both are set before it.
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  // CMSG_LEN leaves out the trailing padding that CMSG_SPACE includes: on 64-bit Linux 28 bytes
  // against 32.
  header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  // The zeroed address fields leave the source address to the kernel.
  in_pktinfo info{};
  info.ipi_ifindex = static_cast<int>(interface_index);
  std::memcpy(CMSG_DATA(header), &info, sizeof info);
  ssize_t sent;
  do {
    sent = ::sendmsg(socket.native_handle(), &message, 0);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0)
    error = last_error();
  else
    error.clear();
}

}  // namespace tarnbeck::platform
