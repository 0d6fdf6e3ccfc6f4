/*
 * Decodes percent escapes and splits query strings. query_value searches the pairs from
 * parse_query, which cuts at & and = before percent_decode touches either half, so an escaped %26
 * or %3D stays inside its name or value. Nothing is cached: a lookup parses the query again.
 */
#include "http/url.h"

#include "base/utf8.h"

namespace tarnbeck {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_as_space) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A % without two hex digits after it is copied as it stands, so "%4" and "%zz" survive.
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += (plus_as_space && c == '+') ? ' ' : c;
    }
  }
  // Checked once the bytes are joined, since one character can span several escapes, as in
  // "%C3%BC".
  return valid_utf8(bytes);
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    std::string value = percent_decode(piece.substr(equals + 1), true);
    if (value.empty()) continue;
    pairs.emplace_back(percent_decode(piece.substr(0, equals), true), std::move(value));
  }
  return pairs;
}

std::optional<std::string> query_value(std::string_view query, const std::string& name) {
  for (auto& [key, value] : parse_query(query))
    if (key == name) return value;
  return std::nullopt;
}

}  // namespace tarnbeck
