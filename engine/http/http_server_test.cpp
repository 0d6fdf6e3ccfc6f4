/*
 * Runs real servers on loopback ports and talks to them through plain sockets, checking answers,
 * limits, deadlines and cut transfers from the client's side. One fixture serves small routes
 * under the default limits, the other lowers the connection limits and the head deadline so that a
 * test can reach them quickly; the file tests build their own server. Most checks rest on the
 * server ending the connection after its answer, which is how a client here knows that the answer
 * is complete. The time bounds leave room for scheduling, so they must stay in step with the
 * limits each server is given.
 */
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/file_transmit.h"
#include "platform/socket_wait.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Port 0 lets the system choose a free port. The probe closes on return, which it must, because
// the server claims the port for itself alone.
unsigned short free_tcp_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// Sends one request and returns the whole answer (the server closes after it).
std::string round_trip(unsigned short port, const std::string& request, const char* from = "127.0.0.1") {
  asio::io_context io;
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code error;
  // With no stop condition the read runs until an error, normally the end of the stream. The error
  // is dropped and whatever arrived is returned, so a cut answer shows up in the caller's
  // comparison.
  asio::read(socket, asio::dynamic_buffer(answer), error);
  return answer;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto routes = std::make_shared<RouteTable>();
    // The body limit of 16 bytes is what the tests step over with 17.
    routes->add(
        "POST", "/echo",
        [](const HttpRequest& request, const RouteParameters&) {
          return HttpResponse::text("got " + std::to_string(request.body.size()) + ": " + request.body, "text/plain");
        },
        BodyRule{{}, 16});
    // Answers from the head alone: the body is never read.
    routes->add(
        "POST", "/guarded", [](const HttpRequest&, const RouteParameters&) { return HttpResponse::text("", ""); },
        BodyRule{[](const HttpRequest&) { return std::optional(HttpResponse::error(403, "Invalid report token")); },
                 16});
    routes->add("GET", "/hello",
                [](const HttpRequest&, const RouteParameters&) { return HttpResponse::text("hello", "text/plain"); });
    server_ = std::make_shared<HttpServer>("127.0.0.1", port_, routes);
    // Throws when the port cannot be bound, so a test body runs only with a listening server.
    server_->start();
  }
  void TearDown() override { server_->stop(); }

  unsigned short port_ = free_tcp_port();
  std::shared_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, PostBodiesReachTheRouteWithinTheLimit) {
  std::string answer = round_trip(port_, "POST /echo HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcde");
  EXPECT_EQ(answer.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_NE(answer.find("\r\n\r\ngot 5: abcde"), std::string::npos) << answer;

  // 17 declared bytes are one past the limit, so the answer comes from the length alone, before
  // the body is read. The error message doubles as the reason phrase, which is why it stands in
  // the status line.
  answer = round_trip(port_, "POST /echo HTTP/1.0\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'x'));
  EXPECT_EQ(answer.substr(0, 37), "HTTP/1.0 413 Request body too large\r\n") << answer;

  // A chunked body declares no total length; the route must get the joined data, 3 bytes, without
  // the chunk framing.
  answer =
      round_trip(port_, "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_NE(answer.find("\r\n\r\ngot 3: abc"), std::string::npos) << answer;

  // Chunk sizes are hexadecimal: 11 means 17 bytes. Here the parser's own body limit has to catch
  // the excess, as there is no declared length to compare.
  answer = round_trip(port_, "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n" +
                                 std::string(17, 'x') + "\r\n0\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 37), "HTTP/1.0 413 Request body too large\r\n") << answer;

  // The declared length is far past 16, yet the answer is 403 and not 413: the head check runs
  // before the length is looked at. No body is sent, so a server that waited for it would not
  // answer in time.
  answer = round_trip(port_, "POST /guarded HTTP/1.0\r\nContent-Length: 999999\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 35), "HTTP/1.0 403 Invalid report token\r\n") << answer;

  // This fails while the head is parsed, before any route is looked up.
  answer = round_trip(port_, "POST /echo HTTP/1.0\r\nContent-Length: 5x\r\n\r\nabcde");
  EXPECT_EQ(answer.substr(0, 37), "HTTP/1.0 400 Invalid content length\r\n") << answer;
}

// A file answer reports the bytes it hands to the connection as they go, and whatever watches
// the transfer cannot end the connection's thread or the server.
TEST(HttpServerFiles, ProgressFollowsTheFileAndAFailingWatcherEndsNothing) {
  testing::TempAppDir dir;
  dir.write("big.bin", std::string(3 * 1024 * 1024, 'b'));
  // Both downloads below report to this one object.
  auto progress = std::make_shared<TransferProgress>(std::chrono::steady_clock::now());
  auto shared = std::make_shared<const std::string>("shared body");
  auto routes = std::make_shared<RouteTable>();
  routes->add("GET", "/big", [&](const HttpRequest&, const RouteParameters&) {
    HttpResponse answer =
        HttpResponse::static_file(dir.path() / "big.bin", 3 * 1024 * 1024, "application/octet-stream");
    answer.progress = progress;
    // Thrown on the connection's thread after the file has gone out; the server catches it there
    // and logs it.
    answer.on_sent = [](std::uint64_t) { throw std::runtime_error("the watcher failed"); };
    return answer;
  });
  routes->add("GET", "/shared", [&](const HttpRequest&, const RouteParameters&) {
    return HttpResponse::shared_text(shared, "text/plain");
  });
  const unsigned short port = free_tcp_port();
  auto server = std::make_shared<HttpServer>("127.0.0.1", port, routes);
  server->start();
  // The second round shows that the server still serves after the watcher threw in the first.
  for (int round = 0; round < 2; ++round) {
    std::string answer = round_trip(port, "GET /big HTTP/1.0\r\n\r\n");
    // What remains after the blank line, whose four characters are taken off too, is the body.
    EXPECT_EQ(answer.size() - answer.find("\r\n\r\n") - 4, 3u * 1024 * 1024);
  }
  // One file's size and not two, so the count does not add up across transfers. It is final here:
  // the server closes the connection only after the send has ended, and the client read until that
  // close.
  EXPECT_EQ(progress->bytes(), 3u * 1024 * 1024);
  std::string answer = round_trip(port, "GET /shared HTTP/1.0\r\n\r\n");
  EXPECT_NE(answer.find("Content-Length: 11\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 11), "shared body");
  // HEAD gets the head alone, so the text must not appear anywhere in the answer.
  EXPECT_EQ(round_trip(port, "HEAD /shared HTTP/1.0\r\n\r\n").find("shared body"), std::string::npos);
  server->stop();
}

TEST_F(HttpServerTest, MethodsWithoutRoutesAreNotImplemented) {
  // No route in the fixture uses PUT, so the method itself is refused. POST has routes, only not
  // for /hello, so that request gets as far as the lookup and ends in 404.
  EXPECT_EQ(round_trip(port_, "PUT /echo HTTP/1.0\r\n\r\n").substr(0, 48),
            "HTTP/1.0 501 Unsupported method ('PUT')\r\nServer:");
  EXPECT_EQ(round_trip(port_, "POST /hello HTTP/1.0\r\nContent-Length: 0\r\n\r\n").substr(0, 36),
            "HTTP/1.0 404 File not found\r\nServer:");
}

TEST_F(HttpServerTest, AHeldPortFailsTheStartAndStopReturnsWithinASecond) {
  auto second = std::make_shared<HttpServer>("127.0.0.1", port_, std::make_shared<RouteTable>());
  try {
    second->start();
    ADD_FAILURE() << "a second server bound the same port";
  } catch (const ServiceStartError& error) {
    // A search from the end limited to position 0 tests for a prefix; the system's own reason
    // follows it and differs between platforms.
    EXPECT_EQ(std::string(error.what()).rfind("HTTP could not bind TCP port " + std::to_string(port_) + ": ", 0), 0u);
  }
  auto begin = std::chrono::steady_clock::now();
  server_->stop();
  // A repeated stop must be harmless, and TearDown adds a third. Each may wait up to a second for
  // the accept loop, so the bound on both together shows that the loop left early.
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
}

class LimitedHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto routes = std::make_shared<RouteTable>();
    routes->add("GET", "/hello",
                [](const HttpRequest&, const RouteParameters&) { return HttpResponse::text("hello", "text/plain"); });
    ServiceLimits limits;
    // Three overall against two per client lets a test hit either limit alone: two connections
    // from one address, or one each from three.
    limits.http_connections = 3;
    limits.http_connections_per_client = 2;
    limits.http_head_deadline = std::chrono::seconds(1);
    server_ = std::make_shared<HttpServer>("127.0.0.1", port_, routes, limits);
    server_->start();
  }
  void TearDown() override { server_->stop(); }

  tcp::socket connect(const char* from = "127.0.0.1") {
    tcp::socket socket(io_);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    return socket;
  }

  // A client in the middle of its request: it holds a connection until it ends or the deadline.
  tcp::socket connect_and_start_request(const char* from = "127.0.0.1") {
    tcp::socket socket = connect(from);
    // The request line without the closing blank line keeps the server reading the head. Sending
    // something matters, since the server asks the platform to pass on a connection only once its
    // request arrives.
    asio::write(socket, asio::buffer(std::string("GET /hello HTTP/1.0\r\n")));
    return socket;
  }

  asio::io_context io_;
  unsigned short port_ = free_tcp_port();
  std::shared_ptr<HttpServer> server_;
};

TEST_F(LimitedHttpServerTest, ConnectionsPastTheClientLimitGet503UntilOneEnds) {
  std::vector<tcp::socket> idle;
  idle.push_back(connect_and_start_request());
  idle.push_back(connect_and_start_request());
  // Must stay well under the one second head deadline, or the server would drop the held
  // connections and free their slots.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both accepted and counted
  // One of the three overall slots is still free, so this refusal can only come from the limit per
  // client.
  std::string refused = round_trip(port_, "GET /hello HTTP/1.0\r\n\r\n");
  EXPECT_EQ(refused.substr(0, 34), "HTTP/1.0 503 Service Unavailable\r\n") << refused;
  // Destroying the sockets closes them; the server's read then ends, and the slots return when the
  // connection threads let go of them.
  idle.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(round_trip(port_, "GET /hello HTTP/1.0\r\n\r\n").substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

// Every client within its own limit, the server full: the next one gets 503 at once (no queue
// that one host could hold) and is served once a connection ends.
TEST_F(LimitedHttpServerTest, AConnectionPastTheOverallLimitGets503AndIsServedOnceOneEnds) {
  std::vector<tcp::socket> idle;
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) idle.push_back(connect_and_start_request(from));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all accepted and counted
  // The fourth address holds no connection, so only the overall limit can refuse it.
  std::string refused = round_trip(port_, "GET /hello HTTP/1.0\r\n\r\n", "127.0.0.4");
  EXPECT_EQ(refused.substr(0, 34), "HTTP/1.0 503 Service Unavailable\r\n") << refused;
  idle.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(round_trip(port_, "GET /hello HTTP/1.0\r\n\r\n", "127.0.0.4").substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

// The connection ends with the answer when nothing came after the request, whether or not the
// client closes its end: its slot is free at once. Bytes past the request (a second request sent
// ahead) are read away first, so the answer arrives whole, and the slot is held meanwhile.
TEST_F(LimitedHttpServerTest, AnAnsweredConnectionEndsAtOnceUnlessTheClientSentMore) {
  auto answer_on_open_socket = [this](const std::string& request, std::vector<tcp::socket>& kept) {
    // The caller's vector keeps the client's end open after the answer, so a freed slot is the
    // server's doing.
    kept.push_back(connect());
    asio::write(kept.back(), asio::buffer(request));
    std::string answer;
    boost::system::error_code error;
    asio::read(kept.back(), asio::dynamic_buffer(answer), error);  // until the server's end
    return answer;
  };
  const std::string request = "GET /hello HTTP/1.0\r\n\r\n";
  std::vector<tcp::socket> kept_open;
  for (int i = 0; i < 2; ++i) {
    std::string answer = answer_on_open_socket(request, kept_open);
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.0 200 OK\r\n") << answer;
  }
  // The slots come free as the connections' threads finish: asked again until then, within 5 s.
  std::string answer;
  // The first try is immediate, and 49 pauses of 100 ms follow at most.
  for (int attempt = 0; attempt < 50 && answer.rfind("HTTP/1.0 200 OK\r\n", 0) != 0; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answer = round_trip(port_, request);
  }
  EXPECT_EQ(answer.substr(0, 17), "HTTP/1.0 200 OK\r\n");

  std::vector<tcp::socket> sent_more;
  for (int i = 0; i < 2; ++i) {
    // The second request is left unread, so the server ends its sending side and then waits up to
    // 500 ms for more input before it closes. The client sees the end of the answer while its slot
    // is still taken.
    std::string answer = answer_on_open_socket(request + request, sent_more);
    EXPECT_EQ(answer.substr(0, 17), "HTTP/1.0 200 OK\r\n") << answer;
    EXPECT_EQ(answer.substr(answer.size() - 9), "\r\n\r\nhello") << answer;
  }
  // Falls inside that 500 ms wait, so both slots of this client are still held and the next
  // request is refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(round_trip(port_, request).substr(0, 34), "HTTP/1.0 503 Service Unavailable\r\n");
}

TEST_F(LimitedHttpServerTest, ATricklingHeadIsClosedAtTheDeadline) {
  tcp::socket socket = connect();
  auto begin = std::chrono::steady_clock::now();
  asio::write(socket, asio::buffer(std::string("GET /hello HTTP/1.0\r\n")));
  boost::system::error_code error;
  // Up to three seconds of one byte every 100 ms: the connection is never quiet for long, so only
  // the deadline for the whole head can end it.
  for (int i = 0; i < 30 && !error; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    asio::write(socket, asio::buffer(std::string("X")), error);
    // A write may still succeed after the server has ended the connection, so the end is also
    // looked for by reading, without waiting when nothing is there.
    if (platform::wait_readable(socket, std::chrono::milliseconds(0)) == platform::WaitResult::ready) {
      char byte;
      socket.read_some(asio::buffer(&byte, 1), error);
    }
  }
  auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_TRUE(error) << "the connection outlived the head deadline";
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// A client that stops reading a file gives up its connection after the quiet period, and one
// that closes early ends its transfer at once; both are recorded with the bytes that went, and
// the server goes on serving.
TEST(HttpServerFiles, AClientThatStopsReadingOrClosesEarlyEndsItsTransfer) {
  testing::TempAppDir dir;
  // Far more than the socket buffers are expected to hold, so the send cannot finish while the
  // client is not reading.
  constexpr std::uint64_t size = 64 * 1024 * 1024;
  dir.write("big.bin", std::string(size, 'b'));
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> transfers;
  auto routes = std::make_shared<RouteTable>();
  routes->add("GET", "/big", [&](const HttpRequest&, const RouteParameters&) {
    HttpResponse answer = HttpResponse::static_file(dir.path() / "big.bin", size, "application/octet-stream");
    answer.on_sent = [&](std::uint64_t sent) {
      // The watcher runs on a connection's thread while the test waits on its own, so the list is
      // shared under the mutex.
      std::lock_guard lock(mutex);
      transfers.emplace_back(sent, std::chrono::steady_clock::now());
      ended.notify_all();
    };
    return answer;
  });
  ServiceLimits limits;
  limits.http_idle_limit = std::chrono::seconds(1);
  const unsigned short port = free_tcp_port();
  auto server = std::make_shared<HttpServer>("127.0.0.1", port, routes, limits);
  server->start();
  auto wait_for_transfers = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    // The condition looks at the count, so a transfer that ended before the wait began is not
    // missed.
    return ended.wait_for(lock, std::chrono::seconds(10), [&] { return transfers.size() >= count; });
  };
  asio::io_context io;
  for (bool stall : {true, false}) {
    SCOPED_TRACE(stall ? "stops reading" : "closes early");
    tcp::socket client(io);
    client.open(tcp::v4());
    // Set before connecting, so that the small window applies from the start and little of the
    // file piles up at the client.
    client.set_option(asio::socket_base::receive_buffer_size(4096));
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(client, asio::buffer(std::string("GET /big HTTP/1.0\r\n\r\n")));
    std::string first(64 * 1024, '\0');
    // Reading the first 64 KiB proves that the transfer is under way before it is stalled or cut.
    asio::read(client, asio::buffer(first));
    const auto quiet_from = std::chrono::steady_clock::now();
    if (!stall) client.close();
    // The list grows across both rounds: the stalled transfer is the first entry, the closed one
    // the second.
    ASSERT_TRUE(wait_for_transfers(stall ? 1 : 2)) << "the transfer never ended";
    std::lock_guard lock(mutex);
    const auto [sent, when] = transfers.back();
    // Not every platform can tell how much of a cut send went out, so after an early close a count
    // of 0 is accepted there.
    if (stall || platform::reports_bytes_of_a_cut_send()) {
      EXPECT_GT(sent, 0u);
    }
    EXPECT_LT(sent, size);
    if (stall) {
      // The quiet period is one second; 900 ms allows for the server's clock starting slightly
      // before the client's.
      EXPECT_GE(when - quiet_from, std::chrono::milliseconds(900));
      EXPECT_LT(when - quiet_from, std::chrono::seconds(5));
    } else {
      EXPECT_LT(when - quiet_from, std::chrono::seconds(1));
    }
  }
  // 64 * 1024 * 1024 is 67108864: HEAD declares the full size but sends no file, and the watcher
  // is not called for it.
  std::string answer = round_trip(port, "HEAD /big HTTP/1.0\r\n\r\n");
  EXPECT_NE(answer.find("Content-Length: 67108864\r\n"), std::string::npos) << answer;
  server->stop();
}

}  // namespace
}  // namespace tarnbeck
