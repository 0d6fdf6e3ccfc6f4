#pragma once

#include <chrono>

#include <boost/asio/ip/udp.hpp>

namespace tarnbeck::platform {

enum class WaitResult { ready, timed_out, failed };

// Waits until a UDP socket has a datagram to read. Used instead of SO_RCVTIMEO, which Asio's
// blocking receive would turn into an endless wait.
WaitResult wait_readable(boost::asio::ip::udp::socket& socket, std::chrono::milliseconds timeout);

}  // namespace tarnbeck::platform
