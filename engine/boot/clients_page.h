#pragma once

#include <cstddef>
#include <string>

#include "base/json_files.h"

namespace tarnbeck {

// The largest Clients page: past it, the rows at the end lose their step lists.
constexpr std::size_t clients_page_limit = 512 * 1024;

// The Clients page: one row per boot session of a clients document ({"clients": [...]}, stuck
// clients first) with who the PC is, its stage as a coloured badge, its last step and how long
// ago it was, its newest steps folded away, the progress of its newest transfer and its
// diagnosis. Read-only HTML in the dashboard's style, no scripts; it reloads itself every 5 s.
// Every text taken from the document is HTML-escaped, and a client's own texts are isolated
// for direction.
std::string render_clients_page(const JsonObject& clients_document, const std::string& version,
                                std::size_t byte_limit = clients_page_limit);

}  // namespace tarnbeck
