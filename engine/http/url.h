#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnbeck {

// Decodes %XX escapes; bytes that do not form valid UTF-8 become U+FFFD. With
// plus_as_space, "+" decodes to a blank as in form-encoded query strings.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// Name/value pairs of a query string in order; pairs with an empty value are left out.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// The first value of a query parameter, or nothing.
std::optional<std::string> query_value(std::string_view query, const std::string& name);

}  // namespace tarnbeck
