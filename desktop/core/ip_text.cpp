/*
 * Decides whether text is a well-formed IPv4 or IPv6 address without calling the system's parser.
 * Both checks split the text at its separators and judge each part; the IPv6 check counts 16-bit
 * groups on both sides of "::" and hands a dotted tail to the IPv4 check.
 */
#include "core/ip_text.h"

#include <cctype>
#include <vector>

namespace tarnbeck::desktop {
namespace {

// Empty parts are kept, so "1.2.3." gives four parts and is refused for the empty last one.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool is_hex_group(std::string_view group) {
  if (group.empty() || group.size() > 4) return false;
  for (char c : group) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Groups of one side of "::" (or of the whole address); an IPv4 tail counts as two groups.
bool count_groups(std::string_view side, bool may_end_in_ipv4, int& groups) {
  groups = 0;
  // An empty side is valid, which allows "::1", "1::" and "::".
  if (side.empty()) return true;
  auto parts = split(side, ':');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 == parts.size() && may_end_in_ipv4 && parts[i].find('.') != std::string_view::npos) {
      if (!is_ipv4_text(parts[i])) return false;
      groups += 2;
    } else if (is_hex_group(parts[i])) {
      groups += 1;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_ipv4_text(std::string_view text) {
  auto parts = split(text, '.');
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    // The limit of three digits also keeps the value at 999 or less, so the sum below cannot
    // overflow.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
  }
  return true;
}

bool is_ipv6_text(std::string_view text) {
  std::size_t gap = text.find("::");
  int before = 0, after = 0;
  if (gap == std::string_view::npos) return count_groups(text, true, before) && before == 8;
  // Searching from one character further on also catches ":::", where the two matches overlap.
  if (text.find("::", gap + 1) != std::string_view::npos) return false;
  return count_groups(text.substr(0, gap), false, before) && count_groups(text.substr(gap + 2), true, after) &&
         before + after <= 7;
}

}  // namespace tarnbeck::desktop
