/*
 * Reads DHCP requests from network boot clients and builds the ProxyDHCP replies that tell them
 * where their boot program is. A request is first parsed into a map of options, from which the
 * client's kind, architecture and the reply type are worked out. The caller puts the results into
 * a PxeBootInfo, and one of the two builders joins a fixed 240-byte header, partly copied from the
 * raw request, with the options for PXE or UEFI HTTP Boot. The functions share no changing state;
 * bad values to be sent raise exceptions, while malformed options in a request merely end the
 * parsing.
 */
#include "netboot/dhcp_packet.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <boost/asio/ip/address_v4.hpp>

#include "base/utf8.h"

namespace tarnbeck {
namespace {

constexpr std::uint8_t magic_cookie[] = {99, 130, 83, 99};
constexpr std::size_t cookie_offset = 236;
constexpr std::size_t chaddr_offset = 28;
constexpr std::size_t chaddr_size = 16;
constexpr std::size_t siaddr_offset = 20;
constexpr std::size_t file_offset = 108;
constexpr std::size_t file_text_limit = 127;  // the field keeps a terminating zero

// Fields copied from the request: htype, hlen, hops, xid, secs, flags, ciaddr (bytes 1-15)
// and giaddr, chaddr (bytes 24-43). yiaddr stays zero: a ProxyDHCP reply offers no address.
constexpr std::size_t copied_ranges[][2] = {{1, 16}, {24, 44}};

// PXE sub-option 6 (discovery control) = 8: load the boot file named here without prompt,
// menu or boot-server discovery; then the end of the sub-options.
const DhcpBytes pxe_vendor_options = {6, 1, 8, 255};

bool has_cookie(const DhcpBytes& message) {
  // The size is tested first, since the comparison reads bytes 236 to 239.
  return message.size() >= dhcp_header_size &&
         std::equal(std::begin(magic_cookie), std::end(magic_cookie), message.begin() + cookie_offset);
}

DhcpBytes bytes_of(std::string_view text) { return DhcpBytes(text.begin(), text.end()); }

DhcpBytes ascii_bytes(const std::string& text) {
  // The cast is needed because char may be signed: a byte from 0x80 up would then be negative and
  // pass the test.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) throw std::runtime_error("DHCP option text is not ASCII: " + text);
  return bytes_of(text);
}

// Gives the four bytes in network order, as siaddr and option 54 carry them.
DhcpBytes ipv4_bytes(const std::string& address) {
  boost::system::error_code error;
  auto parsed = boost::asio::ip::make_address_v4(address, error);
  if (error) throw std::runtime_error("server address is not an IPv4 address: " + address);
  auto bytes = parsed.to_bytes();
  return DhcpBytes(bytes.begin(), bytes.end());
}

void append(DhcpBytes& target, const DhcpBytes& bytes) { target.insert(target.end(), bytes.begin(), bytes.end()); }

// Reads the request up to byte 43 without checking its size; both builders refuse short requests
// before they call this.
DhcpBytes reply_header(const DhcpBytes& request, const PxeBootInfo& boot) {
  DhcpBytes header(dhcp_header_size, 0);
  header[0] = 2;  // BOOTREPLY
  for (const auto& range : copied_ranges)
    std::copy(request.begin() + range[0], request.begin() + range[1], header.begin() + range[0]);
  // A Secure Boot shim reads only these two fields of the cached reply: siaddr for its TFTP
  // server and `file` for the folder of its second stage; OVMF's PXE client reads the options.
  DhcpBytes server = ipv4_bytes(boot.server_ip);
  std::copy(server.begin(), server.end(), header.begin() + siaddr_offset);
  DhcpBytes file = bytes_of(ascii_with_replacement(boot.boot_file));
  // The field is zero from the start and at most 127 of its 128 bytes are written, so the text
  // stays terminated. A longer name is cut here without an error, while option 67 carries it whole
  // up to 255 bytes.
  std::copy_n(file.begin(), std::min(file.size(), file_text_limit), header.begin() + file_offset);
  std::copy(std::begin(magic_cookie), std::end(magic_cookie), header.begin() + cookie_offset);
  return header;
}

}  // namespace

DhcpOptions parse_dhcp_options(const DhcpBytes& message) {
  DhcpOptions options;
  if (!has_cookie(message)) return options;
  std::size_t at = dhcp_header_size;
  while (at < message.size()) {
    std::uint8_t code = message[at++];
    // A pad is a single byte with no length after it, so it must be handled before the length is
    // read.
    if (code == dhcp_code::pad) continue;
    if (code == dhcp_code::end || at >= message.size()) break;
    std::size_t length = message[at++];
    // Written as a subtraction from the size, which cannot wrap because `at` is never beyond the
    // end. For example, code 60 with length 9 and only 3 bytes left ends the parsing, and the
    // options before it are kept.
    if (message.size() - at < length) break;
    options[code] = DhcpBytes(message.begin() + at, message.begin() + at + length);
    at += length;
  }
  return options;
}

DhcpBytes dhcp_option(std::uint8_t code, const DhcpBytes& value) {
  // The length has one byte on the wire; a larger value would be cut by the cast and the client
  // would read the rest as further options.
  if (value.size() > 255) throw std::runtime_error("DHCP option is too long");
  DhcpBytes option;
  option.reserve(value.size() + 2);
  option.push_back(code);
  option.push_back(static_cast<std::uint8_t>(value.size()));
  append(option, value);
  return option;
}

std::string dhcp_client_identifier(const DhcpBytes& request) {
  static const char digits[] = "0123456789ABCDEF";
  if (request.size() < chaddr_offset + chaddr_size) return {};
  // hlen comes from the client and may claim more than the field holds: 6 gives six pairs, 200 is
  // held to 16, and 0 gives an empty text.
  std::size_t length = std::min<std::size_t>(request[2], chaddr_size);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t byte = request[chaddr_offset + i];
    if (i > 0) text += ':';
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

// Option 93 alone is enough, even with an empty value. HTTP Boot clients recognised by
// is_http_boot_request() send it too and so also pass here; a caller that must tell them apart has
// to ask that function first.
bool is_pxe_request(const DhcpOptions& options) {
  static const std::string_view pxe_client = "PXEClient";
  if (options.count(dhcp_code::client_architecture)) return true;
  auto vendor = options.find(dhcp_code::vendor_class);
  return vendor != options.end() && vendor->second.size() >= pxe_client.size() &&
         std::equal(pxe_client.begin(), pxe_client.end(), vendor->second.begin());
}

int client_architecture(const DhcpOptions& options) {
  auto found = options.find(dhcp_code::client_architecture);
  // A client without the option cannot be told from one that sends 0.
  if (found == options.end() || found->second.empty()) return 0;
  const DhcpBytes& value = found->second;
  return value[0] * 256 + (value.size() > 1 ? value[1] : 0);
}

std::uint8_t reply_message_type(const DhcpOptions& options) {
  auto found = options.find(dhcp_code::message_type);
  if (found == options.end()) return dhcp_message_type::offer;
  if (found->second.empty()) throw std::runtime_error("DHCP message type option is empty");
  // Only type 1 leads to an offer. Decline (4) and release (7) give an ACK like any other value,
  // so the choice whether to reply at all lies with the caller.
  return found->second[0] == dhcp_message_type::discover ? dhcp_message_type::offer : dhcp_message_type::ack;
}

DhcpBytes build_pxe_reply(const DhcpBytes& request, const PxeBootInfo& boot) {
  // The header copy depends on this length. The cookie is not tested here; parse_dhcp_options()
  // does that.
  if (request.size() < dhcp_header_size) throw std::runtime_error("DHCP request is shorter than its header");
  DhcpBytes reply = reply_header(request, boot);
  auto architecture = static_cast<unsigned>(boot.architecture);
  append(reply, dhcp_option(dhcp_code::message_type, {boot.message_type}));
  append(reply, dhcp_option(dhcp_code::server_identifier, ipv4_bytes(boot.server_ip)));
  append(reply, dhcp_option(dhcp_code::vendor_class, bytes_of("PXEClient")));
  // The same address goes out twice in different forms: four raw bytes in option 54 and dotted
  // text here.
  append(reply, dhcp_option(dhcp_code::tftp_server_name, ascii_bytes(boot.server_ip)));
  append(reply, dhcp_option(dhcp_code::boot_file_name, ascii_bytes(boot.boot_file)));
  // High byte first, the order client_architecture() reads: 7 becomes {0, 7}.
  append(reply, dhcp_option(dhcp_code::client_architecture,
                            {static_cast<std::uint8_t>(architecture >> 8), static_cast<std::uint8_t>(architecture)}));
  append(reply, dhcp_option(dhcp_code::vendor_specific, pxe_vendor_options));
  reply.push_back(dhcp_code::end);
  return reply;
}

bool is_http_boot_request(const DhcpOptions& options) {
  static const std::string_view http_client = "HTTPClient";
  auto vendor = options.find(dhcp_code::vendor_class);
  // Only the beginning is compared, so text after "HTTPClient" does not matter. The size test
  // keeps the comparison inside the value.
  if (vendor == options.end() || vendor->second.size() < http_client.size() ||
      !std::equal(http_client.begin(), http_client.end(), vendor->second.begin()))
    return false;
  const int architecture = client_architecture(options);
  return architecture == 16 || architecture == 19;
}

DhcpBytes build_http_boot_reply(const DhcpBytes& request, const PxeBootInfo& boot) {
  if (request.size() < dhcp_header_size) throw std::runtime_error("DHCP request is shorter than its header");
  DhcpBytes reply = reply_header(request, boot);
  append(reply, dhcp_option(dhcp_code::message_type, {boot.message_type}));
  append(reply, dhcp_option(dhcp_code::server_identifier, ipv4_bytes(boot.server_ip)));
  append(reply, dhcp_option(dhcp_code::vendor_class, bytes_of("HTTPClient")));
  // An address longer than 127 characters is complete only in this option, as the header's field
  // holds just its beginning.
  append(reply, dhcp_option(dhcp_code::boot_file_name, ascii_bytes(boot.boot_file)));
  reply.push_back(dhcp_code::end);
  return reply;
}

}  // namespace tarnbeck
