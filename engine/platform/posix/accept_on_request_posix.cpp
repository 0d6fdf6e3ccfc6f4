/*
 * Asks the kernel, where it has TCP_DEFER_ACCEPT, to hand over a connection only once its first
 * data has come, with the wait in seconds.
 */
#include "platform/accept_on_request.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tarnbeck::platform {

void accept_on_request(boost::asio::ip::tcp::acceptor& acceptor, std::chrono::seconds wait) {
#ifdef TCP_DEFER_ACCEPT
  int seconds = static_cast<int>(wait.count());
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
#else
  (void)acceptor;
  (void)wait;
#endif
}

}  // namespace tarnbeck::platform
