#pragma once

#include "http/http_server.h"

namespace tarnbeck {

class TarnbeckApp;

// Core routes: the status document and static files under the HTTP root.
class TarnbeckHttpHandler : public HttpHandler {
 public:
  explicit TarnbeckHttpHandler(TarnbeckApp& app) : app_(app) {}
  HttpResponse handle_get(const HttpRequest& request) override;

 protected:
  TarnbeckApp& app_;
};

// Boot scripting on top of the core routes: the boot menu, media submenus, image scripts and
// the Windows Setup injection files.
class ExtendedTarnbeckHttpHandler : public TarnbeckHttpHandler {
 public:
  using TarnbeckHttpHandler::TarnbeckHttpHandler;
  HttpResponse handle_get(const HttpRequest& request) override;
};

}  // namespace tarnbeck
