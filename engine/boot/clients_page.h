#pragma once

#include <string>

#include "base/json_files.h"

namespace tarnbeck {

// The Clients page: one row per boot session of a clients document ({"clients": [...]}, newest
// activity first) with its stage as a coloured badge, its last step, its progress and its
// diagnosis. Read-only HTML in the dashboard's style, no scripts; it reloads itself every 5 s.
// Every text taken from the document is HTML-escaped.
std::string render_clients_page(const JsonObject& clients_document, const std::string& version);

}  // namespace tarnbeck
