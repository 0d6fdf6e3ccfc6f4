#include "http/http_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace tarnbeck {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

unsigned short free_tcp_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

// Sends one request and returns the whole answer (the server closes after it).
std::string round_trip(unsigned short port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(request));
  std::string answer;
  boost::system::error_code error;
  asio::read(socket, asio::dynamic_buffer(answer), error);
  return answer;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto routes = std::make_shared<RouteTable>();
    routes->add("POST", "/echo", [](const HttpRequest& request, const RouteParameters&) {
      return HttpResponse::text("got " + std::to_string(request.body.size()) + ": " + request.body, "text/plain");
    });
    routes->add("GET", "/hello",
                [](const HttpRequest&, const RouteParameters&) { return HttpResponse::text("hello", "text/plain"); });
    server_ = std::make_shared<HttpServer>("127.0.0.1", port_, routes, 16);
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

  answer = round_trip(port_, "POST /echo HTTP/1.0\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'x'));
  EXPECT_EQ(answer.substr(0, 37), "HTTP/1.0 413 Request body too large\r\n") << answer;

  answer =
      round_trip(port_, "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_NE(answer.find("\r\n\r\ngot 3: abc"), std::string::npos) << answer;
}

TEST_F(HttpServerTest, MethodsWithoutRoutesAreNotImplemented) {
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
    EXPECT_EQ(std::string(error.what()).rfind("HTTP could not bind TCP port " + std::to_string(port_) + ": ", 0), 0u);
  }
  auto begin = std::chrono::steady_clock::now();
  server_->stop();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
}

}  // namespace
}  // namespace tarnbeck
