#pragma once

#include <chrono>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace tarnbeck::platform {

enum class WaitResult { ready, timed_out, failed };

// Waits until a socket has data to read. Used instead of SO_RCVTIMEO, which Asio's blocking
// receive would turn into an endless wait.
WaitResult wait_readable(boost::asio::ip::udp::socket& socket, std::chrono::milliseconds timeout);
WaitResult wait_readable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout);
WaitResult wait_readable(boost::asio::ip::tcp::acceptor& acceptor, std::chrono::milliseconds timeout);

// Waits until a TCP socket can take more data, so a client that stops reading cannot hold a
// sending thread forever.
WaitResult wait_writable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout);

}  // namespace tarnbeck::platform
