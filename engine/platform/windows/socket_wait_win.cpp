/*
 * Blocks until a socket can be read or written, or until a timeout passes. The public overloads
 * reject a closed socket and hand the native handle to one shared select call, whose result
 * becomes ready, timed_out or failed.
 */
#include "platform/socket_wait.h"

#include <winsock2.h>

namespace tarnbeck::platform {
namespace {

WaitResult wait_for(SOCKET handle, bool for_writing, std::chrono::milliseconds timeout) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(handle, &set);
  // Splits the timeout into seconds and microseconds: 2500 ms becomes 2 s and 500000 us. Zero
  // makes select poll and return at once.
  timeval limit{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
  // Winsock ignores the first argument. Readable also covers a connection closed by the peer, so a
  // read after ready can report the end of the stream.
  int result = for_writing ? ::select(0, nullptr, &set, nullptr, &limit) : ::select(0, &set, nullptr, nullptr, &limit);
  if (result == 0) return WaitResult::timed_out;
  if (result == SOCKET_ERROR) return WaitResult::failed;
  return WaitResult::ready;
}

}  // namespace

WaitResult wait_readable(boost::asio::ip::udp::socket& socket, std::chrono::milliseconds timeout) {
  if (!socket.is_open()) return WaitResult::failed;
  return wait_for(socket.native_handle(), false, timeout);
}

WaitResult wait_readable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  if (!socket.is_open()) return WaitResult::failed;
  return wait_for(socket.native_handle(), false, timeout);
}

// A listening socket counts as readable when a connection waits to be accepted.
WaitResult wait_readable(boost::asio::ip::tcp::acceptor& acceptor, std::chrono::milliseconds timeout) {
  if (!acceptor.is_open()) return WaitResult::failed;
  return wait_for(acceptor.native_handle(), false, timeout);
}

WaitResult wait_writable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  if (!socket.is_open()) return WaitResult::failed;
  return wait_for(socket.native_handle(), true, timeout);
}

}  // namespace tarnbeck::platform
