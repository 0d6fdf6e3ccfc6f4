#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace tarnbeck::platform {

// Socket options set between open and bind so that no second program can bind the same port
// beside this one: a second engine fails with the bind error instead of splitting the
// requests. A UDP socket gets no address reuse (on Windows it is made exclusive); a TCP
// listener may rebind a port whose old connections linger in TIME_WAIT on POSIX systems, and
// is made exclusive on Windows, where address reuse would let a second listener take the port.
void make_exclusive(boost::asio::ip::udp::socket& socket);
void make_exclusive(boost::asio::ip::tcp::acceptor& acceptor);

}  // namespace tarnbeck::platform
