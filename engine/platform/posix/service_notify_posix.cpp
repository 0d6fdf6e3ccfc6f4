/*
 * Talks to a systemd-style service manager through the environment and a datagram socket. One
 * function sends a state text, the other reads the watchdog interval, and both quietly do nothing
 * when the variables are absent or unusable.
 */
#include "platform/service_notify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnbeck::platform {

void notify_service_manager(std::string_view state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr) return;
  std::string path = name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // "/path" is a file; "@name" is in the abstract namespace, which starts with a zero byte.
  if (path.empty() || (path[0] != '/' && path[0] != '@') || path.size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') address.sun_path[0] = '\0';
  // Every byte counts in an abstract name, so the length covers just the used part; the whole
  // zero-filled array would name another socket.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());

  int socket_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_fd < 0) return;
  ::sendto(socket_fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), length);
  ::close(socket_fd);
}

std::optional<std::chrono::microseconds> service_watchdog_interval() {
  const char* pid = std::getenv("WATCHDOG_PID");
  // Children inherit these variables, so a process id other than this one means the watchdog is
  // not for us.
  if (pid != nullptr && std::strtoll(pid, nullptr, 10) != static_cast<long long>(::getpid())) return std::nullopt;
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (usec == nullptr) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(usec, &end, 10);
  // The whole text must be a positive number: "30000000" gives 30 seconds, "30s" gives nothing.
  if (end == usec || *end != '\0' || value <= 0) return std::nullopt;
  return std::chrono::microseconds(value);
}

}  // namespace tarnbeck::platform
