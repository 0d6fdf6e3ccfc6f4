#pragma once

#include <string>

#include "base/json_files.h"

namespace tarnbeck {

// The dashboard: one read-only HTML page (no forms, no scripts) built from a status document.
// Every text taken from the document is HTML-escaped.
std::string render_dashboard(const JsonObject& status);

}  // namespace tarnbeck
