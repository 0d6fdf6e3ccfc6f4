#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include "platform/socket_wait.h"

namespace tarnbeck {

// A blocking TCP stream whose every read and write gives up after a quiet period, so a client
// that stalls holds only its own connection thread, and only for that long. A deadline, while
// one is set, also ends reads and writes however steadily the bytes trickle.
class TimedStream {
 public:
  using clock = std::chrono::steady_clock;

  TimedStream(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds idle_limit)
      : socket_(socket), idle_limit_(idle_limit) {}

  void set_deadline(std::optional<clock::time_point> deadline) { deadline_ = deadline; }

  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  executor_type get_executor() { return socket_.get_executor(); }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
    if (!ready(expired() ? platform::WaitResult::timed_out : platform::wait_readable(socket_, wait_limit()), error))
      return 0;
    return socket_.read_some(buffers, error);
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
    if (!ready(expired() ? platform::WaitResult::timed_out : platform::wait_writable(socket_, wait_limit()), error))
      return 0;
    return socket_.write_some(buffers, error);
  }

  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code error;
    std::size_t count = write_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return count;
  }

  // Writes through `send(socket, limit, error)`, which writes to the socket by itself (a file
  // sent by the host, for one) once it is writable and reports would_block when it took
  // nothing. The same quiet period and deadline apply as to write_some.
  template <typename Send>
  std::size_t write_with(Send send, boost::system::error_code& error) {
    const auto quiet_since = clock::now();
    for (;;) {
      if (!ready(expired() ? platform::WaitResult::timed_out : platform::wait_writable(socket_, wait_limit()), error))
        return 0;
      std::size_t count = send(socket_, wait_limit(), error);
      if (error != boost::asio::error::would_block) return count;
      if (clock::now() - quiet_since >= idle_limit_) {
        error = boost::asio::error::timed_out;
        return 0;
      }
    }
  }

 private:
  bool expired() const { return deadline_ && clock::now() >= *deadline_; }

  std::chrono::milliseconds wait_limit() const {
    if (!deadline_) return idle_limit_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), idle_limit_);
  }

  static bool ready(platform::WaitResult result, boost::system::error_code& error) {
    if (result == platform::WaitResult::ready) return true;
    error =
        result == platform::WaitResult::timed_out ? boost::asio::error::timed_out : boost::asio::error::bad_descriptor;
    return false;
  }

  boost::asio::ip::tcp::socket& socket_;
  std::chrono::milliseconds idle_limit_;
  std::optional<clock::time_point> deadline_;
};

}  // namespace tarnbeck
