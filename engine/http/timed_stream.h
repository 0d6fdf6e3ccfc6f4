#pragma once

#include <chrono>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include "platform/socket_wait.h"

namespace tarnbeck {

// A blocking TCP stream whose every read and write gives up after a quiet period, so a client
// that stalls holds only its own connection thread, and only for that long.
class TimedStream {
 public:
  TimedStream(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds idle_limit)
      : socket_(socket), idle_limit_(idle_limit) {}

  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  executor_type get_executor() { return socket_.get_executor(); }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& error) {
    if (!ready(platform::wait_readable(socket_, idle_limit_), error)) return 0;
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
    if (!ready(platform::wait_writable(socket_, idle_limit_), error)) return 0;
    return socket_.write_some(buffers, error);
  }

  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code error;
    std::size_t count = write_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return count;
  }

 private:
  static bool ready(platform::WaitResult result, boost::system::error_code& error) {
    if (result == platform::WaitResult::ready) return true;
    error =
        result == platform::WaitResult::timed_out ? boost::asio::error::timed_out : boost::asio::error::bad_descriptor;
    return false;
  }

  boost::asio::ip::tcp::socket& socket_;
  std::chrono::milliseconds idle_limit_;
};

}  // namespace tarnbeck
