#include "http/http_server.h"

#include <array>
#include <atomic>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/client_slots.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/version.h"
#include "http/connection_threads.h"
#include "http/http_format.h"
#include "http/static_files.h"
#include "http/timed_stream.h"
#include "platform/accept_on_request.h"
#include "platform/exclusive_port.h"
#include "platform/file_transmit.h"
#include "platform/local_addresses.h"
#include "platform/process_info.h"
#include "platform/socket_wait.h"

namespace tarnbeck {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Time for a whole request body once the head has arrived.
constexpr auto body_deadline = std::chrono::seconds(60);
constexpr std::uint32_t header_limit = 16 * 1024;
// Threads that finished a connection and wait for the next one: at most this many, this long.
// Enough for a classroom of clients that fetch at once: starting a thread costs more than the
// connection's own work when the file is small.
constexpr std::size_t connection_threads_waiting = 64;
constexpr auto connection_thread_wait = std::chrono::seconds(10);
// How long the accept loop waits before it looks at the stop request again.
constexpr auto accept_wait = std::chrono::milliseconds(250);
// Connections taken one after another before the loop looks at the stop request again.
constexpr std::size_t accept_burst = 64;
// How long the accept loop pauses when the process or system has no descriptor left.
constexpr auto descriptor_back_off = std::chrono::milliseconds(100);
constexpr std::string_view busy_answer =
    "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\nRetry-After: 5\r\n\r\n";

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
  response.set(http::field::server, PRODUCT_TOKEN);
  response.set(http::field::date, current_http_date());
}

void log_answer(const Exchange& exchange, int status) {
  log::info_from(exchange.client,
                 "HTTP " + exchange.client + " - \"" + exchange.request_line + "\" " + std::to_string(status) + " -");
}

void send_error(Exchange& exchange, int status, const std::string& message) {
  log::info_from(exchange.client,
                 "HTTP " + exchange.client + " - code " + std::to_string(status) + ", message " + message);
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

std::string head_of(const HttpResponse& answer, std::uint64_t length) {
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(answer.status)));
  return answer_head({answer.status, std::string_view(reason.data(), reason.size()), current_http_date(),
                      answer.content_type, length});
}

void send_body(Exchange& exchange, HttpResponse& answer) {
  const std::string& body = answer.shared_body ? *answer.shared_body : answer.body;
  const std::string head = head_of(answer, body.size());
  log_answer(exchange, answer.status);
  boost::system::error_code ignored;
  // Head and body in one write: the client reads a short answer whole.
  const std::array<asio::const_buffer, 2> whole{asio::buffer(head),
                                                exchange.head ? asio::const_buffer() : asio::buffer(body)};
  asio::write(exchange.stream, whole, ignored);
}

void send_file(Exchange& exchange, const HttpResponse& answer) {
  const std::string head = head_of(answer, answer.file_size);
  log_answer(exchange, 200);
  std::optional<StaticFileBody> body;
  try {
    if (!exchange.head) body.emplace(answer.file);
    // The head goes out with the file's first bytes, and the file in full segments only: the
    // client takes the answer in fewer, fuller reads. The hold stays on: the connection ends after
    // the answer, and ending it sends what is held.
    if (body) platform::hold_partial_segments(exchange.stream.socket(), true);
    asio::write(exchange.stream, asio::buffer(head));
    if (body) body->send(exchange.stream, answer.file_size, answer.progress.get());
  } catch (const std::exception& e) {
    log::warning("HTTP transfer failed for " + path_text(answer.file) + ": " + e.what());
  }
  if (!answer.on_sent || exchange.head) return;
  // Whoever watches the transfer must not end the connection's thread.
  try {
    answer.on_sent(body ? body->sent() : 0);
  } catch (const std::exception& e) {
    log::warning("HTTP transfer of " + path_text(answer.file) + " could not be recorded: " + e.what());
  } catch (...) {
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
// before the client reads it, so whatever the client may still send is read away first, within
// limits. A request read to its end with nothing after it has nothing to wait for: the connection
// ends at once, in order (nothing unread, so the close sends the end after the answer), and its
// thread is free for the next.
void close_gracefully(tcp::socket& socket, bool request_read_whole) {
  boost::system::error_code ignored;
  if (request_read_whole) {
    char next = 0;
    boost::system::error_code error;
    socket.read_some(asio::buffer(&next, 1), error);  // the socket is non-blocking
    if (error == asio::error::would_block || error == asio::error::try_again || error == asio::error::eof) {
      socket.close(ignored);
      return;
    }
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  constexpr std::size_t sink_size = 64 * 1024;
  // Left uninitialised: its bytes are read and dropped.
  auto sink = std::make_unique_for_overwrite<char[]>(sink_size);
  for (int reads = 0; reads < 16; ++reads) {
    if (platform::wait_readable(socket, std::chrono::milliseconds(500)) != platform::WaitResult::ready) break;
    boost::system::error_code error;
    socket.read_some(asio::buffer(sink.get(), sink_size), error);
    if (error) break;
  }
  socket.close(ignored);
}

void send_answer(Exchange& exchange, HttpResponse& answer) {
  switch (answer.kind) {
    case HttpResponse::Kind::error: return send_error(exchange, answer.status, answer.message);
    case HttpResponse::Kind::file: return send_file(exchange, answer);
    case HttpResponse::Kind::body: return send_body(exchange, answer);
  }
}

// Reads the body of a request that has one, within the limit; false when it was answered already.
bool read_body(Exchange& exchange, boost::beast::flat_buffer& buffer, http::request_parser<http::empty_body>& head,
               std::size_t limit, HttpRequest& request) {
  if (head.is_done()) return true;
  if (head.content_length() && *head.content_length() > limit) {
    send_error(exchange, 413, "Request body too large");
    return false;
  }
  http::request_parser<http::string_body> parser(std::move(head));
  parser.body_limit(limit);  // for a chunked body, whose length is not declared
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

// Reads one request and answers it. `request_read_whole` tells whether the request was read to
// its end with no byte after it.
void answer_connection(const RouteTable& routes, const ServiceLimits& limits, tcp::socket& socket,
                       const std::string& client, bool& request_read_whole) {
  boost::system::error_code error;
  TimedStream stream(socket, limits.http_idle_limit);
  stream.set_deadline(TimedStream::clock::now() + limits.http_head_deadline);
  Exchange exchange{stream, client};

  boost::beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(header_limit);
  // Each route sets its own limit. (Boost 1.74 compares a declared length with an empty limit
  // as exceeding it, so "no limit" is the largest number.)
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  http::read_header(stream, buffer, parser, error);
  if (error == http::error::header_limit) return send_error(exchange, 431, "Request header fields too large");
  if (error == http::error::bad_content_length) return send_error(exchange, 400, "Invalid content length");
  if (error && error.category() == boost::beast::http::make_error_code(http::error::end_of_stream).category() &&
      error != http::error::end_of_stream)
    return send_error(exchange, 400, "Bad request syntax");
  if (error) return;  // closed, timed out or reset: nobody to answer
  stream.set_deadline(TimedStream::clock::now() + body_deadline);

  HttpRequest request = to_request(parser, exchange.client);
  exchange.request_line = loggable_request_line(request.method, request.target, parser.get().version());
  exchange.head = request.head;
  if (!routes.accepts_method(request.method))
    return send_error(exchange, 501, "Unsupported method ('" + request.method + "')");
  BodyRule body = routes.body_rule(request);
  if (body.check_head) {
    if (auto early = body.check_head(request)) return send_answer(exchange, *early);
  }
  if (!read_body(exchange, buffer, parser, body.limit, request)) return;
  stream.set_deadline(std::nullopt);
  request_read_whole = buffer.size() == 0;

  HttpResponse answer;
  try {
    answer = routes.dispatch(request);
  } catch (const std::exception& e) {
    const std::string message =
        "HTTP request failed: \"" + exchange.request_line + "\" from " + exchange.client + ": " + e.what();
    log::error(message);
    log::error_output(message, std::current_exception());
    return;  // the connection closes without an answer
  }
  send_answer(exchange, answer);
}

void serve_connection(const RouteTable& routes, const ServiceLimits& limits, tcp::socket& socket,
                      const std::string& client) {
  bool request_read_whole = false;
  answer_connection(routes, limits, socket, client, request_read_whole);
  close_gracefully(socket, request_read_whole);
}

// Past a limit: one short answer if the socket takes it at once, then the connection closes.
void refuse_busy(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.write_some(asio::buffer(busy_answer.data(), busy_answer.size()), ignored);
  socket.close(ignored);
}

bool out_of_descriptors(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

}  // namespace

struct HttpServer::State {
  std::string address;
  int port = 0;
  std::shared_ptr<const RouteTable> routes;
  ServiceLimits limits;
  std::shared_ptr<ClientSlots> slots;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  ConnectionThreads connections{connection_threads_waiting, connection_thread_wait};
  std::atomic<bool> stopping{false};
  Signal loop_left;
};

HttpServer::HttpServer(std::string address, int port, std::shared_ptr<const RouteTable> routes,
                       const ServiceLimits& limits)
    : state_(std::make_shared<State>()) {
  state_->limits = limits;
  state_->slots = std::make_shared<ClientSlots>(limits.http_connections, limits.http_connections_per_client);
  state_->address = std::move(address);
  state_->port = port;
  state_->routes = std::move(routes);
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
  if (!error) {
    try {
      platform::make_exclusive(state->acceptor);
      platform::bind_before_address_arrives(state->acceptor);
    } catch (const boost::system::system_error& e) {
      error = e.code();
    }
  }
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  // A connection comes to a thread with its request: no thread waits for a client to speak.
  if (!error) platform::accept_on_request(state->acceptor, state->limits.http_head_deadline);
  if (error) {
    state->loop_left.set();
    return mark_ready(error.message());
  }
  // Takes one queued connection and hands it to a thread of its own; false when none is queued
  // or the accept failed.
  auto accept_one = [&state] {
    boost::system::error_code error;
    tcp::socket socket(state->io);
    tcp::endpoint remote;
    state->acceptor.accept(socket, remote, error);
    if (error) {
      // The connection stays queued; retrying at once would only spin.
      if (out_of_descriptors(error)) {
        log::warning_from("HTTP accept", "HTTP could not accept a connection: " + error.message());
        std::this_thread::sleep_for(descriptor_back_off);
      }
      return false;
    }
    // Every wait on the connection is the stream's own, bounded by the quiet period.
    socket.non_blocking(true, error);
    if (error) return true;
    std::string client = remote.address().to_string();
    auto ticket = std::make_shared<ClientSlots::Ticket>(ClientSlots::acquire(state->slots, client));
    if (!*ticket) {
      log::warning_from(client, "HTTP busy: refused a connection from " + client);
      refuse_busy(socket);
      return true;
    }
    // The work holds the state, and with it the I/O context of the socket, until it ends.
    auto connection = std::make_shared<tcp::socket>(std::move(socket));
    try {
      state->connections.run([state, connection, client, ticket] {
        // A fault in one connection ends that connection, never the engine.
        try {
          serve_connection(*state->routes, state->limits, *connection, client);
        } catch (const std::exception& e) {
          log::error("HTTP connection from " + client + " failed: " + e.what());
        } catch (...) {
          log::error("HTTP connection from " + client + " failed");
        }
      });
    } catch (const std::system_error& e) {
      log::warning_from(client, std::string("HTTP connection dropped: no thread could be started: ") + e.what());
    }
    return true;
  };
  // Connections that queued while one was taken are taken without a wait of their own.
  state->acceptor.non_blocking(true, error);
  if (error) {
    state->loop_left.set();
    return mark_ready(error.message());
  }
  mark_ready();
  while (!state->stopping) {
    beat();
    auto ready = platform::wait_readable(state->acceptor, accept_wait);
    if (ready == platform::WaitResult::timed_out) continue;
    if (ready == platform::WaitResult::failed) break;
    for (std::size_t taken = 0; taken < accept_burst && !state->stopping; ++taken) {
      if (!accept_one()) break;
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
