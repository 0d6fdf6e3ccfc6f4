#pragma once

#include <string_view>

namespace tarnbeck::desktop {

// An IPv4 address in dotted decimal (four parts 0-255, no leading zeros) or an IPv6 address in
// one of its text forms: eight groups of one to four hex digits, one "::" for a run of zero
// groups, and an IPv4 address in place of the last two groups. Zones and prefixes are not
// addresses.
bool is_ipv4_text(std::string_view text);
bool is_ipv6_text(std::string_view text);

}  // namespace tarnbeck::desktop
