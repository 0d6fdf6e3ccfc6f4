#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include "platform/socket_wait.h"

namespace tarnbeck {

// A TCP stream over a non-blocking socket whose every read and write gives up after a quiet
// period, so a client that stalls holds only its own connection thread, and only for that long.
// A deadline, while one is set, also ends reads and writes however steadily the bytes trickle.
// Each operation is tried at once and waits only when the socket has nothing to give or no room
// to take: a socket that is ready costs no wait call.
class TimedStream {
 public:
  using clock = std::chrono::steady_clock;

  // The socket must be non-blocking: a blocking one would wait past the quiet period.
  TimedStream(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds idle_limit)
      : socket_(socket), idle_limit_(idle_limit) {}

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  void set_deadline(std::optional<clock::time_point> deadline) { deadline_ = deadline; }

  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  executor_type get_executor() { return socket_.get_executor(); }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
    return attempt(
        Direction::read, [&](boost::system::error_code& failed) { return socket_.read_some(buffers, failed); }, error);
  }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code error;
    std::size_t count = read_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return count;
  }

  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& error) {
    return attempt(
        Direction::write, [&](boost::system::error_code& failed) { return socket_.write_some(buffers, failed); },
        error);
  }

  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code error;
    std::size_t count = write_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return count;
  }

  // Writes through `send(socket, limit, error)`, which writes to the socket by itself (a file
  // sent by the host, for one) and reports would_block when the socket took nothing. The same
  // quiet period and deadline apply as to write_some.
  template <typename Send>
  std::size_t write_with(Send send, boost::system::error_code& error) {
    return attempt(
        Direction::write, [&](boost::system::error_code& failed) { return send(socket_, wait_limit(), failed); },
        error);
  }

 private:
  enum class Direction { read, write };

  // Runs `operation(error)` until it does something other than would_block, waiting for the
  // socket in between; times out after the quiet period without progress or at the deadline.
  template <typename Operation>
  std::size_t attempt(Direction direction, Operation operation, boost::system::error_code& error) {
    const auto quiet_since = clock::now();
    for (;;) {
      if (expired()) return failed(boost::asio::error::timed_out, error);
      std::size_t count = operation(error);
      if (error != boost::asio::error::would_block && error != boost::asio::error::try_again) return count;
      if (clock::now() - quiet_since >= idle_limit_) return failed(boost::asio::error::timed_out, error);
      auto waited = direction == Direction::read ? platform::wait_readable(socket_, wait_limit())
                                                 : platform::wait_writable(socket_, wait_limit());
      if (waited == platform::WaitResult::timed_out) return failed(boost::asio::error::timed_out, error);
      if (waited == platform::WaitResult::failed) return failed(boost::asio::error::bad_descriptor, error);
    }
  }

  static std::size_t failed(boost::system::error_code code, boost::system::error_code& error) {
    error = code;
    return 0;
  }

  bool expired() const { return deadline_ && clock::now() >= *deadline_; }

  std::chrono::milliseconds wait_limit() const {
    if (!deadline_) return idle_limit_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), idle_limit_);
  }

  boost::asio::ip::tcp::socket& socket_;
  std::chrono::milliseconds idle_limit_;
  std::optional<clock::time_point> deadline_;
};

}  // namespace tarnbeck
