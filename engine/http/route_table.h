#pragma once

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "http/http_types.h"

namespace tarnbeck {

// The named parts of a path that a route pattern captured.
using RouteParameters = std::map<std::string, std::string>;
using RouteHandler = std::function<HttpResponse(const HttpRequest&, const RouteParameters&)>;

// The routes of the HTTP service: (method, pattern, handler), tried in the order added. A
// pattern is a path in which "{name}" matches one catalog ID ([A-Za-z0-9._-]+) and
// "{name:digits}" one run of digits: "/boot/image/{image}/edition/{index:digits}.ipxe".
// HEAD is answered by the GET routes. A GET that no route takes goes to the fallback.
class RouteTable {
 public:
  RouteTable& add(const std::string& method, const std::string& pattern, RouteHandler handler);
  RouteTable& fallback(RouteHandler handler);

  // True when some route takes this method; other methods are not implemented.
  bool accepts_method(const std::string& method) const;
  // The answer of the first matching route or the fallback; 404 "File not found" without one.
  HttpResponse dispatch(const HttpRequest& request) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    std::vector<std::string> names;
    RouteHandler handler;
  };
  std::vector<Route> routes_;
  RouteHandler fallback_;
};

}  // namespace tarnbeck
