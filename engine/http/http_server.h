#pragma once

#include <memory>
#include <optional>
#include <string>

#include "frame/service.h"
#include "http/http_types.h"

namespace tarnbeck {

// Answers the requests of one connection; implemented by the request handlers.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // GET and HEAD (request.head tells which). Throwing ends the request without an answer.
  virtual HttpResponse handle_get(const HttpRequest& request) = 0;
};

// HTTP/1.0 server: one accept loop on the thread "HTTP", each connection on a thread of its
// own (threads that finished a connection wait briefly for the next), one request per
// connection.
class HttpServer : public Service {
 public:
  // Binds at once; a bind failure is a ServiceStartError.
  HttpServer(const std::string& address, int port, std::shared_ptr<HttpHandler> handler);
  ~HttpServer() override;

  void start();
  // Ends the accept loop and returns once it has left; connections in progress finish.
  void stop() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarnbeck
