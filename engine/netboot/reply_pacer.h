#pragma once

#include <chrono>
#include <cstddef>
#include <map>

#include <boost/asio/ip/address.hpp>

namespace tarnbeck {

// Lets a socket answer each source at most once per interval, so a stream of unexpected
// datagrams (spoofed or sent by another server) gets at most one answer per interval and
// source. Used from one thread. The table of sources is bounded: when it is full and none of
// its entries has expired, new sources get no answer.
class ReplyPacer {
 public:
  explicit ReplyPacer(std::chrono::milliseconds interval = std::chrono::seconds(1), std::size_t max_sources = 4096);

  // True when `source` may be answered now; records the answer.
  bool allow(const boost::asio::ip::address& source, std::chrono::steady_clock::time_point now);
  bool allow(const boost::asio::ip::address& source) { return allow(source, std::chrono::steady_clock::now()); }

 private:
  void forget_expired(std::chrono::steady_clock::time_point now);

  std::chrono::milliseconds interval_;
  std::size_t max_sources_;
  std::map<boost::asio::ip::address, std::chrono::steady_clock::time_point> last_answer_;
};

}  // namespace tarnbeck
