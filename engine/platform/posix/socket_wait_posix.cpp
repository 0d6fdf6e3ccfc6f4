#include "platform/socket_wait.h"

#include <poll.h>

#include <cerrno>

namespace tarnbeck::platform {

WaitResult wait_readable(boost::asio::ip::udp::socket& socket, std::chrono::milliseconds timeout) {
  if (!socket.is_open()) return WaitResult::failed;
  pollfd entry{socket.native_handle(), POLLIN, 0};
  int result;
  do {
    result = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  } while (result < 0 && errno == EINTR);
  if (result == 0) return WaitResult::timed_out;
  if (result < 0 || (entry.revents & POLLNVAL)) return WaitResult::failed;
  return WaitResult::ready;
}

}  // namespace tarnbeck::platform
