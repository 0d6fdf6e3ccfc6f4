/*
 * Compiles path patterns into lists of literal and parameter parts, then matches requests against
 * them in the order of registration. Both the body rule and the dispatch go through the same
 * lookup, so for one request they settle on the same route as long as the table is not changed in
 * between. The lookup returns a pointer into the route vector, which adding a route can
 * invalidate, and nothing here locks: register everything before serving.
 */
#include "http/route_table.h"

#include <stdexcept>

namespace tarnbeck {
namespace {

// Plain ranges, independent of the locale, so bytes outside ASCII are refused.
bool is_id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// HEAD is answered as GET.
std::string routed_method(const std::string& method) { return method == "HEAD" ? "GET" : method; }

}  // namespace

// Matches `path` from `at` against the parts from `part` on, the whole rest of the path. A
// parameter takes the longest run that lets the rest match, so "{image}.ipxe" gives
// "win11.iso" for "win11.iso.ipxe".
bool RouteTable::Route::matches(std::string_view path, std::size_t part, std::size_t at,
                                std::vector<std::string_view>& captured) const {
  // All parts are used up; the match counts only if the path is too, so "/boot/menu.ipxe/" does
  // not fit "/boot/menu.ipxe".
  if (part == parts.size()) return at == path.size();
  const Part& piece = parts[part];
  if (piece.kind == Part::Kind::literal) {
    // `at` never passes the end of the path, which compare would answer with an exception. A rest
    // shorter than the literal simply compares unequal.
    return path.compare(at, piece.text.size(), piece.text) == 0 &&
           matches(path, part + 1, at + piece.text.size(), captured);
  }
  auto allowed = piece.kind == Part::Kind::digits ? is_digit : is_id_character;
  std::size_t end = at;
  while (end < path.size() && allowed(path[end])) ++end;
  // Gives back one character at a time until the rest fits. For "{first}-{second}.ipxe" on
  // "a-b-c.ipxe", the first run shrinks from the whole text to "a-b". An empty run is not tried,
  // so a parameter needs at least one character.
  for (; end > at; --end) {
    captured.push_back(path.substr(at, end - at));
    if (matches(path, part + 1, end, captured)) return true;
    // Undoes the failed attempt, keeping one capture per parameter on the current path.
    captured.pop_back();
  }
  return false;
}

RouteTable& RouteTable::add(const std::string& method, const std::string& pattern, RouteHandler handler,
                            BodyRule body) {
  Route route{method, {}, {}, std::move(handler), std::move(body)};
  std::size_t at = 0;
  // "/boot/image/{image}/edition/{index:digits}.ipxe" becomes literal, id, literal, digits,
  // literal, with the names "image" and "index".
  while (at < pattern.size()) {
    std::size_t open = pattern.find('{', at);
    std::string literal = pattern.substr(at, open == std::string::npos ? std::string::npos : open - at);
    if (!literal.empty()) route.parts.push_back({Route::Part::Kind::literal, literal});
    if (open == std::string::npos) break;
    std::size_t close = pattern.find('}', open);
    if (close == std::string::npos) throw std::invalid_argument("Unclosed route parameter in " + pattern);
    std::string name = pattern.substr(open + 1, close - open - 1);
    auto kind = Route::Part::Kind::id;
    if (std::size_t colon = name.find(':'); colon != std::string::npos) {
      // Thrown before the route is stored, so a bad pattern leaves the table as it was.
      if (name.substr(colon + 1) != "digits") throw std::invalid_argument("Unknown route parameter kind in " + pattern);
      kind = Route::Part::Kind::digits;
      name.resize(colon);
    }
    route.parts.push_back({kind, {}});
    // One name for each parameter part: find pairs names and captures by index.
    route.names.push_back(name);
    at = close + 1;
  }
  routes_.push_back(std::move(route));
  return *this;
}
RouteTable& RouteTable::fallback(const std::string& method, RouteHandler handler) {
  // A second fallback for a method replaces the first. Lookups turn HEAD into GET, so register
  // under "GET".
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
  std::vector<std::string_view> captured;
  for (const Route& route : routes_) {
    captured.clear();
    if (route.method != method || !route.matches(request.path, 0, 0, captured)) continue;
    // The captures are views into the request's path and are copied here. body_rule passes null
    // because it needs only the route.
    if (parameters)
      for (std::size_t i = 0; i < route.names.size(); ++i) (*parameters)[route.names[i]] = std::string(captured[i]);
    return &route;
  }
  return nullptr;
}

BodyRule RouteTable::body_rule(const HttpRequest& request) const {
  const Route* route = find(request, nullptr);
  // Requests bound for a fallback also get the default rule: no head check and a limit of 1 MiB.
  return route ? route->body : BodyRule{};
}

HttpResponse RouteTable::dispatch(const HttpRequest& request) const {
  RouteParameters parameters;
  if (const Route* route = find(request, &parameters)) return route->handler(request, parameters);
  auto fallback = fallbacks_.find(routed_method(request.method));
  // Fallbacks receive an empty parameter map.
  if (fallback != fallbacks_.end()) return fallback->second(request, {});
  return HttpResponse::error(404, "File not found");
}

}  // namespace tarnbeck
