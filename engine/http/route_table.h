#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_types.h"

namespace tarnbeck {

// The named parts of a path that a route pattern captured.
using RouteParameters = std::map<std::string, std::string>;
using RouteHandler = std::function<HttpResponse(const HttpRequest&, const RouteParameters&)>;

// How a route takes a request body: checks on the head that may answer before any byte of the
// body is read (a token, a declared length), and the most bytes it accepts.
struct BodyRule {
  std::function<std::optional<HttpResponse>(const HttpRequest&)> check_head;
  std::size_t limit = 1 << 20;
};

// The routes of the HTTP service: (method, pattern, handler), tried in the order added. A
// pattern is a path in which "{name}" matches one catalog ID ([A-Za-z0-9._-]+) and
// "{name:digits}" one run of digits: "/boot/image/{image}/edition/{index:digits}.ipxe".
// HEAD is answered by the GET routes. A request that no route takes goes to its method's
// fallback.
class RouteTable {
 public:
  RouteTable& add(const std::string& method, const std::string& pattern, RouteHandler handler, BodyRule body = {});
  RouteTable& fallback(const std::string& method, RouteHandler handler);

  // True when some route or fallback takes this method; other methods are not implemented.
  bool accepts_method(const std::string& method) const;
  // The body rule of the route that takes the request, or the default one.
  BodyRule body_rule(const HttpRequest& request) const;
  // The answer of the first matching route or the fallback; 404 "File not found" without one.
  HttpResponse dispatch(const HttpRequest& request) const;

 private:
  struct Route {
    // A pattern is literal text and parameters, in order.
    struct Part {
      enum class Kind { literal, id, digits } kind;
      std::string text;  // of a literal
    };
    std::string method;
    std::vector<Part> parts;
    std::vector<std::string> names;  // of the parameters, in order
    RouteHandler handler;
    BodyRule body;

    bool matches(std::string_view path, std::size_t part, std::size_t at,
                 std::vector<std::string_view>& captured) const;
  };
  const Route* find(const HttpRequest& request, RouteParameters* parameters) const;

  std::vector<Route> routes_;
  std::map<std::string, RouteHandler> fallbacks_;
};

}  // namespace tarnbeck
