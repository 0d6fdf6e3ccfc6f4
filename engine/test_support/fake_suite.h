/*
 * Runs a small HTTP server for tests. One thread accepts connections and hands each to its own
 * thread, which reads a single request, records it, picks the queued answer by the last part of
 * the target and closes after replying. The mutex guards the stop flag, the queues, the recorded
 * calls and the list of threads. Destruction stops the accepting thread first and then waits for
 * the connections.
 */
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/json_files.h"

namespace tarnbeck::testing {

// A suite web service on 127.0.0.1 for tests: records every call and answers each action with
// the answers queued for it, in order, then with its last one (by default 200 and "{}"). Each
// connection is served on a thread of its own, so overlapping calls overlap here too.
class FakeSuite {
 public:
  struct Answer {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before the answer is sent
  };
  struct Call {
    std::string action;
    std::string target;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    JsonObject json() const { return JsonObject::parse(body); }
  };

  // Port 0 lets the system pick a free port, read back below. The thread starts in the body
  // because accept_loop uses members declared after accepting_, which must exist by then.
  FakeSuite() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~FakeSuite() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    try {  // wakes the blocked accept
      boost::asio::io_context waker;
      boost::asio::ip::tcp::socket socket(waker);
      socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
    } catch (...) {
    }
    // Joined first: once accept_loop has returned, connections_ can no longer grow while it is
    // walked below. Joining the connections also waits out their answer delays.
    accepting_.join();
    for (auto& connection : connections_) connection.join();
  }
  FakeSuite(const FakeSuite&) = delete;
  FakeSuite& operator=(const FakeSuite&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  unsigned short port() const { return port_; }

  FakeSuite& answer(const std::string& action, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[action].push_back(std::move(answer));
    return *this;
  }

  // Returns copies, so the result stays valid while more calls arrive. An empty action selects
  // every call.
  std::vector<Call> calls(const std::string& action = "") const {
    std::lock_guard lock(mutex_);
    std::vector<Call> found;
    for (const Call& call : calls_)
      if (action.empty() || call.action == action) found.push_back(call);
    return found;
  }

 private:
  void accept_loop() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      std::lock_guard lock(mutex_);
      // Checked after accept returns, so the connection made by the destructor ends the loop
      // without being served.
      if (stopping_) return;
      if (!error) connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(s); });
    }
  }

  void serve(boost::asio::ip::tcp::socket& socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // A body above 8 MiB makes the read fail, and such a request is neither recorded nor answered.
    parser.body_limit(8 * 1024 * 1024);
    boost::system::error_code error;
    http::read(socket, buffer, parser, error);
    if (error) return;
    const auto& request = parser.get();
    Call call;
    call.target = std::string(request.target());
    // "/api/report" gives "report". Without a slash, npos + 1 wraps to 0 and the whole target is
    // the action. A query string stays part of it.
    call.action = call.target.substr(call.target.rfind('/') + 1);
    for (const auto& field : request) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      call.headers[name] = std::string(field.value());
    }
    call.body = request.body();
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the reply goes out, so a client that has its answer already finds its call
      // in calls().
      calls_.push_back(call);
      auto& queued = answers_[call.action];
      if (!queued.empty()) {
        answer = queued.front();
        // The last answer stays queued: with 500 and then 200 queued, three calls get 500, 200,
        // 200.
        if (queued.size() > 1) queued.pop_front();
      }
    }
    // Slept outside the lock, so a delayed answer does not hold up other calls.
    std::this_thread::sleep_for(answer.delay);
    http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
    response.set(http::field::content_type, answer.content_type);
    response.set(http::field::connection, "close");
    response.body() = answer.body;
    response.prepare_payload();
    http::write(socket, response, error);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread accepting_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::map<std::string, std::deque<Answer>> answers_;
  std::vector<Call> calls_;
};

}  // namespace tarnbeck::testing
