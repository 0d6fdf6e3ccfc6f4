#include "http/http_server.h"

#include <atomic>
#include <ctime>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/version.h"
#include "http/connection_threads.h"
#include "http/http_format.h"
#include "http/timed_stream.h"
#include "platform/process_info.h"

namespace tarnbeck {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr auto idle_limit = std::chrono::seconds(30);
constexpr std::uint32_t header_limit = 16 * 1024;
constexpr std::size_t file_block = 1 << 20;
// Threads that finished a connection and wait for the next one: at most this many, this long.
constexpr std::size_t connection_threads_waiting = 16;
constexpr auto connection_thread_wait = std::chrono::seconds(10);
// How long the accept loop waits before it looks at the stop request again.
constexpr auto accept_wait = std::chrono::milliseconds(250);

struct Exchange {
  TimedStream& stream;
  std::string client;
  std::string request_line = "-";
  bool head = false;
};

template <typename Body>
void add_common_fields(http::response<Body>& response, int status) {
  response.version(10);
  response.result(static_cast<unsigned>(status));
  response.set(http::field::server, std::string("Tarnbeck/") + VERSION);
  response.set(http::field::date, http_date(std::time(nullptr)));
}

void log_answer(const Exchange& exchange, int status) {
  log::info("HTTP " + exchange.client + " - \"" + exchange.request_line + "\" " + std::to_string(status) + " -");
}

void send_error(Exchange& exchange, int status, const std::string& message) {
  log::info("HTTP " + exchange.client + " - code " + std::to_string(status) + ", message " + message);
  std::string page = error_page(status, message);
  http::response<http::string_body> response;
  add_common_fields(response, status);
  response.reason(message);
  response.set(http::field::connection, "close");
  response.set(http::field::content_type, "text/html;charset=utf-8");
  response.set(http::field::content_length, std::to_string(page.size()));
  if (!exchange.head) response.body() = std::move(page);
  log_answer(exchange, status);
  boost::system::error_code ignored;
  http::response_serializer<http::string_body> serializer(response);
  http::write(exchange.stream, serializer, ignored);
}

void send_body(Exchange& exchange, HttpResponse& answer) {
  http::response<http::string_body> response;
  add_common_fields(response, answer.status);
  response.set(http::field::content_type, answer.content_type);
  response.set(http::field::content_length, std::to_string(answer.body.size()));
  response.set(http::field::cache_control, "no-store");
  if (!exchange.head) response.body() = std::move(answer.body);
  log_answer(exchange, answer.status);
  boost::system::error_code ignored;
  http::response_serializer<http::string_body> serializer(response);
  http::write(exchange.stream, serializer, ignored);
}

void send_file(Exchange& exchange, const HttpResponse& answer) {
  http::response<http::empty_body> response;
  add_common_fields(response, 200);
  response.set(http::field::content_type, answer.content_type);
  response.set(http::field::content_length, std::to_string(answer.file_size));
  response.set(http::field::cache_control, "no-store");
  log_answer(exchange, 200);
  try {
    std::ifstream file;
    if (!exchange.head) {
      file.open(answer.file, std::ios::binary);
      if (!file) throw std::runtime_error("the file could not be opened");
    }
    http::response_serializer<http::empty_body> serializer(response);
    http::write_header(exchange.stream, serializer);
    if (exchange.head) return;
    // Left uninitialised: every byte sent has just been read into it. A file smaller than one
    // block gets a block of its own size.
    std::size_t block_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_block, answer.file_size));
    auto block = std::make_unique_for_overwrite<char[]>(block_size);
    std::uint64_t remaining = answer.file_size;
    while (remaining > 0) {
      file.read(block.get(), static_cast<std::streamsize>(std::min<std::uint64_t>(block_size, remaining)));
      std::size_t count = static_cast<std::size_t>(file.gcount());
      if (count == 0) throw std::runtime_error("the file ended early");
      asio::write(exchange.stream, asio::buffer(block.get(), count));
      remaining -= count;
    }
  } catch (const std::exception& e) {
    log::warning("HTTP transfer failed for " + path_text(answer.file) + ": " + e.what());
  }
}

HttpRequest to_request(const http::request_parser<http::empty_body>& parser, const std::string& client) {
  const auto& message = parser.get();
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  std::size_t query = request.target.find('?');
  request.path = request.target.substr(0, query);
  if (query != std::string::npos) request.query = request.target.substr(query + 1);
  for (const auto& field : message)
    request.headers.emplace(to_lower_ascii(std::string(field.name_string())), std::string(field.value()));
  request.client_address = client;
  request.head = message.method() == http::verb::head;
  return request;
}

// Closing with unread request bytes would reset the connection and could destroy the answer
// before the client reads it, so the rest of the request is read away first, within limits.
void close_gracefully(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  std::vector<char> sink(64 * 1024);
  for (int reads = 0; reads < 16; ++reads) {
    if (platform::wait_readable(socket, std::chrono::milliseconds(500)) != platform::WaitResult::ready) break;
    boost::system::error_code error;
    socket.read_some(asio::buffer(sink), error);
    if (error) break;
  }
  socket.close(ignored);
}

// Reads the body of a request that has one, within the limit; false when it was answered already.
bool read_body(Exchange& exchange, boost::beast::flat_buffer& buffer, http::request_parser<http::empty_body>& head,
               HttpRequest& request) {
  if (head.is_done()) return true;
  http::request_parser<http::string_body> parser(std::move(head));
  boost::system::error_code error;
  http::read(exchange.stream, buffer, parser, error);
  if (error == http::error::body_limit) {
    send_error(exchange, 413, "Request body too large");
    return false;
  }
  if (error) {
    if (error.category() == http::make_error_code(http::error::end_of_stream).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message)
      send_error(exchange, 400, "Bad request syntax");
    return false;  // otherwise closed, timed out or reset: nobody to answer
  }
  request.body = std::move(parser.get().body());
  return true;
}

void answer_connection(const RouteTable& routes, std::size_t body_limit, tcp::socket& socket,
                       const std::string& client) {
  boost::system::error_code error;
  TimedStream stream(socket, idle_limit);
  Exchange exchange{stream, client};

  boost::beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(header_limit);
  parser.body_limit(body_limit);  // a declared length above it fails with the header
  http::read_header(stream, buffer, parser, error);
  if (error == http::error::header_limit) return send_error(exchange, 431, "Request header fields too large");
  if (error == http::error::body_limit) return send_error(exchange, 413, "Request body too large");
  if (error && error.category() == boost::beast::http::make_error_code(http::error::end_of_stream).category() &&
      error != http::error::end_of_stream)
    return send_error(exchange, 400, "Bad request syntax");
  if (error) return;  // closed, timed out or reset: nobody to answer

  HttpRequest request = to_request(parser, exchange.client);
  exchange.request_line = loggable_request_line(request.method, request.target, parser.get().version());
  exchange.head = request.head;
  if (!routes.accepts_method(request.method))
    return send_error(exchange, 501, "Unsupported method ('" + request.method + "')");
  if (!read_body(exchange, buffer, parser, request)) return;

  HttpResponse answer;
  try {
    answer = routes.dispatch(request);
  } catch (const std::exception& e) {
    log::error("HTTP request failed: \"" + exchange.request_line + "\" from " + exchange.client + ": " + e.what(),
               std::current_exception());
    return;  // the connection closes without an answer
  }
  switch (answer.kind) {
    case HttpResponse::Kind::error: return send_error(exchange, answer.status, answer.message);
    case HttpResponse::Kind::file: return send_file(exchange, answer);
    case HttpResponse::Kind::body: return send_body(exchange, answer);
  }
}

void serve_connection(const RouteTable& routes, std::size_t body_limit, tcp::socket& socket) {
  boost::system::error_code error;
  auto remote = socket.remote_endpoint(error);
  if (error) return;
  answer_connection(routes, body_limit, socket, remote.address().to_string());
  close_gracefully(socket);
}

}  // namespace

struct HttpServer::State {
  std::string address;
  int port = 0;
  std::shared_ptr<const RouteTable> routes;
  std::size_t body_limit = 0;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  ConnectionThreads connections{connection_threads_waiting, connection_thread_wait};
  std::atomic<bool> stopping{false};
  Signal loop_left;
};

HttpServer::HttpServer(std::string address, int port, std::shared_ptr<const RouteTable> routes, std::size_t body_limit)
    : state_(std::make_shared<State>()) {
  state_->address = std::move(address);
  state_->port = port;
  state_->routes = std::move(routes);
  state_->body_limit = body_limit;
}

HttpServer::~HttpServer() = default;

std::string HttpServer::start_failure(const std::string& reason) const {
  return "HTTP could not bind TCP port " + std::to_string(state_->port) + ": " + reason;
}

void HttpServer::run() {
  auto state = state_;
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address(state->address, error), static_cast<unsigned short>(state->port));
  if (!error) state->acceptor.open(endpoint.protocol(), error);
  if (!error) state->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    state->loop_left.set();
    return mark_ready(error.message());
  }
  mark_ready();
  while (!state->stopping) {
    auto ready = platform::wait_readable(state->acceptor, accept_wait);
    if (ready == platform::WaitResult::timed_out) continue;
    if (ready == platform::WaitResult::failed) break;
    tcp::socket socket(state->io);
    state->acceptor.accept(socket, error);
    if (error) continue;
    // The work holds the state, and with it the I/O context of the socket, until it ends.
    auto connection = std::make_shared<tcp::socket>(std::move(socket));
    try {
      state->connections.run([state, connection] { serve_connection(*state->routes, state->body_limit, *connection); });
    } catch (const std::system_error& e) {
      log::warning(std::string("HTTP connection dropped: no thread could be started: ") + e.what());
    }
  }
  boost::system::error_code ignored;
  state->acceptor.close(ignored);
  state->loop_left.set();
}

void HttpServer::stop() {
  state_->stopping = true;
  state_->loop_left.wait_for(std::chrono::seconds(1));
}

}  // namespace tarnbeck
