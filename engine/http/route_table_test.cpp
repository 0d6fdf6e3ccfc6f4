/*
 * Checks routing through the public interface alone. The handlers under test echo their name and
 * parameters in the body, so one string comparison shows both which route was chosen and what it
 * captured. No server or socket is involved: requests are built by hand and passed straight to
 * dispatch.
 */
#include "http/route_table.h"

#include <gtest/gtest.h>

namespace tarnbeck {
namespace {

HttpRequest request(const std::string& method, const std::string& path) {
  HttpRequest made;
  made.method = method;
  made.path = path;
  // Set to agree with the method; the route table itself looks only at `method`.
  made.head = method == "HEAD";
  return made;
}

// Each handler answers with its name and the parameters it received.
RouteHandler named(const std::string& name) {
  return [name](const HttpRequest&, const RouteParameters& parameters) {
    std::string text = name;
    // The map iterates in key order, so expected texts list parameters by name, not by their place
    // in the path.
    for (const auto& [key, value] : parameters) text += " " + key + "=" + value;
    return HttpResponse::text(text, "text/plain");
  };
}

TEST(RouteTable, FirstMatchingRouteWithItsParametersThenTheFallback) {
  RouteTable routes;
  routes.add("GET", "/boot/menu.ipxe", named("menu"))
      .add("GET", "/boot/image/{image}.ipxe", named("image"))
      .add("GET", "/boot/image/{image}/edition/{index:digits}.ipxe", named("edition"))
      .add("GET", "/boot/pair/{first}-{second}.ipxe", named("pair"))
      .add("POST", "/api/deployments/report", named("report"))
      .fallback("GET", named("static"));
  // The near misses matter most. "../config" fails because an ID cannot contain a slash, "a%2Fb"
  // because "%" is no ID character, and "/.ipxe" because a parameter cannot be empty. In "..ipxe"
  // the run gives back ".ipxe" and keeps ".".
  const std::pair<HttpRequest, std::string> cases[] = {
      {request("GET", "/boot/menu.ipxe"), "menu"},
      {request("HEAD", "/boot/menu.ipxe"), "menu"},
      {request("GET", "/boot/image/win11_pro-2.0.ipxe"), "image image=win11_pro-2.0"},
      {request("GET", "/boot/image/win11/edition/06.ipxe"), "edition image=win11 index=06"},
      {request("GET", "/boot/image/win11/edition/six.ipxe"), "static"},
      {request("GET", "/boot/image/../config.ipxe"), "static"},
      {request("GET", "/boot/image/a%2Fb.ipxe"), "static"},
      {request("GET", "/boot/menu.ipxe/"), "static"},
      {request("GET", "/boot/menu.ipxeX"), "static"},
      {request("GET", "/boot/menu"), "static"},
      {request("GET", "/boot/image/win11.iso.ipxe"), "image image=win11.iso"},
      {request("GET", "/boot/image/.ipxe"), "static"},
      {request("GET", "/boot/image/..ipxe"), "image image=."},
      {request("GET", "/boot/image/win11/edition/.ipxe"), "static"},
      {request("GET", "/boot/image/win11/edition/1/.ipxe"), "static"},
      {request("GET", "/boot/pair/a-b-c.ipxe"), "pair first=a-b second=c"},
      {request("GET", "/boot/pair/a-.ipxe"), "static"},
      {request("POST", "/api/deployments/report"), "report"},
  };
  for (const auto& [asked, expected] : cases) EXPECT_EQ(routes.dispatch(asked).body, expected) << asked.path;
  // The path exists for GET only, and POST has no fallback yet, so the table's own 404 answers.
  HttpResponse unrouted = routes.dispatch(request("POST", "/boot/menu.ipxe"));
  EXPECT_EQ(unrouted.kind, HttpResponse::Kind::error);
  EXPECT_EQ(unrouted.status, 404);
  routes.fallback("POST", named("nowhere"));
  EXPECT_EQ(routes.dispatch(request("POST", "/boot/menu.ipxe")).body, "nowhere");
}

TEST(RouteTable, MethodsWithoutRoutesAreNotAccepted) {
  RouteTable routes;
  routes.add("GET", "/api/status", named("status"));
  EXPECT_TRUE(routes.accepts_method("GET"));
  // No HEAD route was added; the GET route is enough.
  EXPECT_TRUE(routes.accepts_method("HEAD"));
  EXPECT_FALSE(routes.accepts_method("POST"));
  // A fallback alone makes a method accepted, without any route.
  routes.fallback("POST", named("nowhere"));
  EXPECT_TRUE(routes.accepts_method("POST"));
  EXPECT_FALSE(routes.accepts_method("DELETE"));
  // An accepted method can still end in 404 when neither a route nor a fallback takes the path.
  EXPECT_EQ(routes.dispatch(request("GET", "/other")).status, 404);
  // Bad patterns throw while the table is being built, not when a request arrives.
  EXPECT_THROW(RouteTable().add("GET", "/boot/{image", named("x")), std::invalid_argument);
  EXPECT_THROW(RouteTable().add("GET", "/boot/{n:hex}", named("x")), std::invalid_argument);
}

}  // namespace
}  // namespace tarnbeck
