/*
 * Works out which IPv4 address the server presents to its clients. A configured address is trimmed
 * and validated; an empty or "auto" setting goes to detection, which gathers candidates and takes
 * the first usable one. Both paths rest on the strict parser, which yields the address as a number
 * so that ranges can be tested by shifting.
 */
#include "base/server_address.h"

#include <boost/asio/ip/address_v6.hpp>
#include <stdexcept>

#include "base/remedy.h"
#include "base/text.h"
#include "platform/host.h"
#include "platform/network_probe.h"

namespace tarnbeck {

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  std::uint32_t address = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    unsigned value = 0;
    // At most three digits are taken, so `value` stays below 1000; a fourth digit then fails the
    // test for a dot or for the end of the text.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
      value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address = (address << 8) | value;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return address;
}

std::optional<std::string> pick_lan_address(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    auto address = parse_ipv4(candidate);
    if (!address) continue;
    bool loopback = (*address >> 24) == 127;
    bool link_local = (*address >> 16) == ((169u << 8) | 254u);
    if (!loopback && !link_local) return candidate;
  }
  return std::nullopt;
}

std::string auto_server_ip() {
  std::vector<std::string> candidates;
  if (auto routed = platform::route_probe_address()) candidates.push_back(*routed);
  for (auto& address : platform::host_name_addresses()) candidates.push_back(address);
  if (auto chosen = pick_lan_address(candidates)) return *chosen;
  throw AddressNotDetected("Could not determine the LAN IPv4 address. " +
                           remedy_text(Remedy::configure_address, platform::real_host().is_windows()));
}

std::string resolve_server_ip(const Settings& settings) {
  std::string value = trim(settings.server_ip());
  if (value.empty() || to_lower_ascii(value) == "auto") return auto_server_ip();
  if (auto address = parse_ipv4(value)) {
    // Just loopback is refused here; a link-local address that detection would skip is accepted
    // when configured.
    if ((*address >> 24) == 127) throw std::runtime_error("server_ip must be a non-loopback IPv4 address");
    return value;
  }
  boost::system::error_code error;
  // Both outcomes throw; the IPv6 parse merely chooses the message.
  boost::asio::ip::make_address_v6(value, error);
  if (!error) throw std::runtime_error("server_ip must be a non-loopback IPv4 address");
  throw std::runtime_error("'" + value + "' does not appear to be an IPv4 or IPv6 address");
}

}  // namespace tarnbeck
