#pragma once

#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

namespace tarnbeck::platform {

// A datagram's sender and the interface it arrived on. An index of 0 means the host did not
// say which interface it was.
struct UdpArrival {
  std::size_t size = 0;
  boost::asio::ip::udp::endpoint sender;
  unsigned interface_index = 0;
};

// Asks the host to report the arrival interface of every datagram on this socket; false when it
// cannot, and datagrams then arrive with an interface index of 0.
bool report_arrival_interface(boost::asio::ip::udp::socket& socket);

// Receives one datagram with its arrival interface (0 when the host gave none).
UdpArrival receive_with_interface(boost::asio::ip::udp::socket& socket, boost::asio::mutable_buffer buffer,
                                  boost::system::error_code& error);

// Sends one datagram out of the given interface, whatever the routing table would choose (a
// limited broadcast leaves through that interface even without a route). An index of 0 leaves
// the choice to the host.
void send_through_interface(boost::asio::ip::udp::socket& socket, boost::asio::const_buffer datagram,
                            const boost::asio::ip::udp::endpoint& target, unsigned interface_index,
                            boost::system::error_code& error);

}  // namespace tarnbeck::platform
