/*
 * Waits with poll until a socket can be read or written, so that callers can bound an operation
 * that might block. Each overload turns away a closed socket, then hands its native handle and the
 * wanted event to wait_for.
 */
#include "platform/socket_wait.h"

#include <poll.h>

#include <cerrno>

namespace tarnbeck::platform {
namespace {

// A timeout of 0 only checks, and a negative one waits without limit.
WaitResult wait_for(int handle, short events, std::chrono::milliseconds timeout) {
  pollfd entry{handle, events, 0};
  int result;
  do {
    result = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (result < 0 && errno == EINTR);
  if (result == 0) return WaitResult::timed_out;
  // POLLERR and POLLHUP count as ready, since the next read or write then reports the error or the
  // end.
  if (result < 0 || (entry.revents & POLLNVAL)) return WaitResult::failed;
  return WaitResult::ready;
}

}  // namespace

WaitResult wait_readable(boost::asio::ip::udp::socket& socket, std::chrono::milliseconds timeout) {
  if (!socket.is_open()) return WaitResult::failed;
  return wait_for(socket.native_handle(), POLLIN, timeout);
}

WaitResult wait_readable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  if (!socket.is_open()) return WaitResult::failed;
  return wait_for(socket.native_handle(), POLLIN, timeout);
}

WaitResult wait_readable(boost::asio::ip::tcp::acceptor& acceptor, std::chrono::milliseconds timeout) {
  if (!acceptor.is_open()) return WaitResult::failed;
  // An acceptor is readable when a connection is waiting to be accepted.
  return wait_for(acceptor.native_handle(), POLLIN, timeout);
}

WaitResult wait_writable(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  if (!socket.is_open()) return WaitResult::failed;
  return wait_for(socket.native_handle(), POLLOUT, timeout);
}

}  // namespace tarnbeck::platform
