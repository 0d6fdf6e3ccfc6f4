/*
 * Claims ports with SO_EXCLUSIVEADDRUSE, so that another socket cannot share them even with
 * SO_REUSEADDR. The option has to be set before the socket is bound.
 */
#include "platform/exclusive_port.h"

#include <winsock2.h>

#include <boost/asio/detail/socket_option.hpp>

namespace tarnbeck::platform {
namespace {

using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;

}  // namespace

void make_exclusive(boost::asio::ip::udp::socket& socket) { socket.set_option(exclusive_address_use(true)); }

void make_exclusive(boost::asio::ip::tcp::acceptor& acceptor) { acceptor.set_option(exclusive_address_use(true)); }

}  // namespace tarnbeck::platform
