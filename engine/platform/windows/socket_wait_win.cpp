#include "platform/socket_wait.h"

#include <winsock2.h>

namespace tarnbeck::platform {

WaitResult wait_readable(boost::asio::ip::udp::socket& socket, std::chrono::milliseconds timeout) {
  if (!socket.is_open()) return WaitResult::failed;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket.native_handle(), &readable);
  timeval limit{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
  int result = ::select(0, &readable, nullptr, nullptr, &limit);
  if (result == 0) return WaitResult::timed_out;
  if (result == SOCKET_ERROR) return WaitResult::failed;
  return WaitResult::ready;
}

}  // namespace tarnbeck::platform
