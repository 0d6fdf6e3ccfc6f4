#pragma once

#include <chrono>

#include <boost/asio/ip/tcp.hpp>

namespace tarnbeck::platform {

// Has the listener hand over a connection only once the client's first bytes have come (on
// Linux TCP_DEFER_ACCEPT): the thread that takes it reads the request at once instead of waiting
// for it, and a client that connects and says nothing holds no connection of the server's until
// it speaks or `wait` ends. Where the host has no such option (Windows) it changes nothing; a
// failure is ignored, as connections are then handed over on arrival, as before.
void accept_on_request(boost::asio::ip::tcp::acceptor& acceptor, std::chrono::seconds wait);

}  // namespace tarnbeck::platform
