#include "platform/exclusive_port.h"

namespace tarnbeck::platform {

// A POSIX UDP socket without SO_REUSEADDR is exclusive already.
void make_exclusive(boost::asio::ip::udp::socket&) {}

// Linux refuses a second listener on a port even with SO_REUSEADDR; the option only allows
// rebinding while connections of an earlier run are in TIME_WAIT.
void make_exclusive(boost::asio::ip::tcp::acceptor& acceptor) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
}

}  // namespace tarnbeck::platform
