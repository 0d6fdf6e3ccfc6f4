#include "platform/file_transmit.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/asio/error.hpp>

namespace tarnbeck::platform {

namespace {

// sendfile has no MSG_NOSIGNAL: to a client that has closed its connection it raises SIGPIPE,
// which ends a process that does not ignore it, also when the call sent some bytes before the
// connection broke. While this lives the calling thread holds the signal back, and one raised
// meanwhile is taken off the thread, so the call only fails with EPIPE. The thread's mask is as
// before afterwards (threads that start programs pass it on).
class BrokenPipeHeld {
 public:
  explicit BrokenPipeHeld(bool needed) {
    if (!needed) return;
    sigemptyset(&pipe_signal_);
    sigaddset(&pipe_signal_, SIGPIPE);
    sigset_t before;
    held_here_ = pthread_sigmask(SIG_BLOCK, &pipe_signal_, &before) == 0 && !sigismember(&before, SIGPIPE);
  }
  ~BrokenPipeHeld() {
    if (!held_here_) return;
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_signal_, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_UNBLOCK, &pipe_signal_, nullptr);
  }
  BrokenPipeHeld(const BrokenPipeHeld&) = delete;
  BrokenPipeHeld& operator=(const BrokenPipeHeld&) = delete;

 private:
  sigset_t pipe_signal_;
  bool held_here_ = false;
};

// Whether the process ignores SIGPIPE, as the server does from its start on: sendfile then fails
// with EPIPE alone. Asked once; a process that starts ignoring it later still holds it back.
bool broken_pipe_ignored() {
  static const bool ignored = [] {
    struct sigaction current {};
    return sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
  }();
  return ignored;
}

// Bytes left to send from which the file is read ahead as a sequence.
constexpr std::size_t long_read = 4 * 1024 * 1024;

}  // namespace

FileTransmitter::FileTransmitter(const std::filesystem::path& file) {
  int descriptor;
  do {
    descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "the file could not be opened");
  handle_ = descriptor;
  pipe_signal_ignored_ = broken_pipe_ignored();
}

FileTransmitter::~FileTransmitter() { ::close(static_cast<int>(handle_)); }

// The socket is non-blocking, so sendfile takes what fits and the caller waits for the rest;
// the limit is kept by that wait.
std::size_t FileTransmitter::send(boost::asio::ip::tcp::socket& socket, std::uint64_t offset, std::size_t count,
                                  std::chrono::milliseconds, boost::system::error_code& error) {
  // A long file is read ahead further than the host's default; a short one is read whole by the
  // default already, and the advice would only cost a call.
  if (!read_ahead_asked_ && count >= long_read) {
    ::posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_SEQUENTIAL);
    read_ahead_asked_ = true;
  }
  BrokenPipeHeld pipe_signal(!pipe_signal_ignored_);
  off_t position = static_cast<off_t>(offset);
  ssize_t sent;
  do {
    sent = ::sendfile(socket.native_handle(), static_cast<int>(handle_), &position, count);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) {
    error.clear();
    return static_cast<std::size_t>(sent);
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    error = boost::asio::error::would_block;
  else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
    error = boost::asio::error::operation_not_supported;
  else
    error = boost::system::error_code(errno, boost::system::system_category());
  return 0;
}

bool reports_bytes_of_a_cut_send() { return true; }

void hold_partial_segments(boost::asio::ip::tcp::socket& socket, bool hold) {
  int on = hold ? 1 : 0;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

}  // namespace tarnbeck::platform
