/*
 * Turns a typed site address into the form that is stored, and decides whether an address may be
 * sent the token. Normalising trims, adds a missing scheme, splits the address into scheme, user
 * information, host and path, checks the parts and joins them again. The token check does not
 * assume that this has happened: it works on a lower-case copy and finds the host itself. The
 * functions share no state, and refusals are thrown as messages meant for the user.
 */
#include "base/site_address.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/server_address.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

constexpr const char* not_valid = "The Halcrest website address is not valid.";

// A letter, then letters, digits, "+", "-" or ".". The casts matter because the character
// functions are undefined for negative char values.
bool is_scheme(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Bytes from 0x80 up pass, so names in UTF-8 are not refused here.
bool has_control_or_space(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

// A host with an optional port: a bracketed IPv6 literal or a name without reserved characters;
// the port, when given after ":", is digits only.
bool is_host_and_port(const std::string& host) {
  std::string rest = host;
  if (!rest.empty() && rest[0] == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string::npos) return false;
    // Past the bracket only the port can be left, so the colons inside the IPv6 literal never
    // reach the port search below.
    rest = rest.substr(close + 1);
    if (rest.empty()) return true;
    if (rest[0] != ':') return false;
  } else if (rest.find_first_of("[]<>\"{}|\\^`") != std::string::npos) {
    return false;
  }
  std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return true;
  std::string port = rest.substr(colon + 1);
  // A colon with nothing after it passes too, since all_of holds for an empty range.
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void drop_trailing_slashes(std::string& text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
}

// The host of an address, in lower case, without user information or port.
std::string host_of(const std::string& url) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
  std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[')
    return to_lower_ascii(authority.substr(0, authority.find(']') + 1));
  return to_lower_ascii(authority.substr(0, authority.find(':')));
}

}  // namespace

std::string normalise_site_address(const std::string& text) {
  std::string address = trim(text);
  if (address.empty()) throw std::runtime_error("Enter the web address of the WordPress site running Halcrest.");
  // Has to come before the split below, which relies on finding "://".
  if (address.find("://") == std::string::npos) address = "https://" + address;
  if (has_control_or_space(address)) throw std::runtime_error(not_valid);

  std::size_t scheme_end = address.find("://");
  std::string scheme = to_lower_ascii(address.substr(0, scheme_end));
  if (!is_scheme(scheme)) throw std::runtime_error(not_valid);
  std::string rest = address.substr(scheme_end + 3);
  // Query and fragment go first, so a "/" inside them cannot be taken for the start of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::size_t path_start = rest.find('/');
  std::string authority = rest.substr(0, path_start);
  std::string path = path_start == std::string::npos ? "" : rest.substr(path_start);
  std::size_t at = authority.rfind('@');
  std::string user = at == std::string::npos ? "" : authority.substr(0, at + 1);
  std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  if (host.empty() || !is_host_and_port(host)) throw std::runtime_error(not_valid);
  if (scheme != "https" && scheme != "http")
    throw std::runtime_error("The Halcrest website address must use http or https.");

  drop_trailing_slashes(path);
  std::string normalised = scheme + "://" + user + host + path;
  drop_trailing_slashes(normalised);
  return normalised;
}

bool carries_token_safely(const std::string& site_url) {
  std::string lower = to_lower_ascii(site_url);
  if (lower.rfind("https://", 0) == 0) return true;
  if (lower.rfind("http://", 0) != 0) return false;
  std::string host = host_of(site_url);
  if (host == "localhost" || host == "[::1]") return true;
  auto address = parse_ipv4(host);
  return address && (*address >> 24) == 127;
}

}  // namespace tarnbeck
