#include "http/route_table.h"

#include <stdexcept>

namespace tarnbeck {
namespace {

std::string escaped(const std::string& literal) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : literal) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// HEAD is answered as GET.
std::string routed_method(const std::string& method) { return method == "HEAD" ? "GET" : method; }

}  // namespace

RouteTable& RouteTable::add(const std::string& method, const std::string& pattern, RouteHandler handler,
                            BodyRule body) {
  Route route{method, {}, {}, std::move(handler), std::move(body)};
  std::string expression;
  std::size_t at = 0;
  while (at < pattern.size()) {
    std::size_t open = pattern.find('{', at);
    expression += escaped(pattern.substr(at, open == std::string::npos ? std::string::npos : open - at));
    if (open == std::string::npos) break;
    std::size_t close = pattern.find('}', open);
    if (close == std::string::npos) throw std::invalid_argument("Unclosed route parameter in " + pattern);
    std::string name = pattern.substr(open + 1, close - open - 1);
    bool digits = false;
    if (std::size_t colon = name.find(':'); colon != std::string::npos) {
      if (name.substr(colon + 1) != "digits") throw std::invalid_argument("Unknown route parameter kind in " + pattern);
      digits = true;
      name.resize(colon);
    }
    expression += digits ? "([0-9]+)" : "([A-Za-z0-9._-]+)";
    route.names.push_back(name);
    at = close + 1;
  }
  route.pattern = std::regex(expression);
  routes_.push_back(std::move(route));
  return *this;
}

RouteTable& RouteTable::fallback(const std::string& method, RouteHandler handler) {
  fallbacks_[method] = std::move(handler);
  return *this;
}

bool RouteTable::accepts_method(const std::string& method) const {
  const std::string wanted = routed_method(method);
  if (fallbacks_.count(wanted)) return true;
  for (const Route& route : routes_)
    if (route.method == wanted) return true;
  return false;
}

const RouteTable::Route* RouteTable::find(const HttpRequest& request, RouteParameters* parameters) const {
  const std::string method = routed_method(request.method);
  std::smatch match;
  for (const Route& route : routes_) {
    if (route.method != method || !std::regex_match(request.path, match, route.pattern)) continue;
    if (parameters)
      for (std::size_t i = 0; i < route.names.size(); ++i) (*parameters)[route.names[i]] = match[i + 1];
    return &route;
  }
  return nullptr;
}

BodyRule RouteTable::body_rule(const HttpRequest& request) const {
  const Route* route = find(request, nullptr);
  return route ? route->body : BodyRule{};
}

HttpResponse RouteTable::dispatch(const HttpRequest& request) const {
  RouteParameters parameters;
  if (const Route* route = find(request, &parameters)) return route->handler(request, parameters);
  auto fallback = fallbacks_.find(routed_method(request.method));
  if (fallback != fallbacks_.end()) return fallback->second(request, {});
  return HttpResponse::error(404, "File not found");
}

}  // namespace tarnbeck
