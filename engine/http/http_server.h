#pragma once

#include <memory>
#include <string>

#include "base/service.h"
#include "base/service_limits.h"
#include "http/route_table.h"

namespace tarnbeck {

// HTTP/1.0 server: one accept loop on the thread "HTTP", each connection on a thread of its
// own (threads that finished a connection wait briefly for the next), one request per
// connection, answered through the route table. Connections past the limits overall or per
// client address get a 503 answer and are closed at once; a request head must arrive whole
// within the head deadline.
class HttpServer : public ThreadedService {
 public:
  HttpServer(std::string address, int port, std::shared_ptr<const RouteTable> routes,
             const ServiceLimits& limits = {});
  ~HttpServer() override;

  // Ends the accept loop within a second; connections in progress finish.
  void stop() override;

 protected:
  std::string thread_name() const override { return "HTTP"; }
  void run() override;
  std::string start_failure(const std::string& reason) const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarnbeck
