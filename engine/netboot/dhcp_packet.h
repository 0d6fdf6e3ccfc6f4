#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarnbeck {

using DhcpBytes = std::vector<std::uint8_t>;
// Option values by code; a code that occurs twice keeps its last value.
using DhcpOptions = std::map<std::uint8_t, DhcpBytes>;

// BOOTP header with the magic cookie; options follow it.
constexpr std::size_t dhcp_header_size = 240;

namespace dhcp_code {
constexpr std::uint8_t pad = 0;
constexpr std::uint8_t vendor_specific = 43;
constexpr std::uint8_t message_type = 53;
constexpr std::uint8_t server_identifier = 54;
constexpr std::uint8_t vendor_class = 60;
constexpr std::uint8_t tftp_server_name = 66;
constexpr std::uint8_t boot_file_name = 67;
constexpr std::uint8_t user_class = 77;
constexpr std::uint8_t client_architecture = 93;
constexpr std::uint8_t end = 255;
}  // namespace dhcp_code

namespace dhcp_message_type {
constexpr std::uint8_t discover = 1;
constexpr std::uint8_t offer = 2;
constexpr std::uint8_t decline = 4;
constexpr std::uint8_t ack = 5;
constexpr std::uint8_t release = 7;
}  // namespace dhcp_message_type

// The options after the cookie; none when the message is shorter than the header or the
// cookie is wrong. Parsing stops at the end option or at a truncated option, which is dropped.
// Options carried in `sname` and `file` (overload) are not read.
DhcpOptions parse_dhcp_options(const DhcpBytes& message);

// Code byte, length byte, value. A value above 255 bytes is the error "DHCP option is too long".
DhcpBytes dhcp_option(std::uint8_t code, const DhcpBytes& value);

// The first min(hlen, 16) bytes of chaddr as upper-case hex pairs joined by ":".
std::string dhcp_client_identifier(const DhcpBytes& request);

// A PXE client names itself by a vendor class beginning with "PXEClient" or by sending option 93.
bool is_pxe_request(const DhcpOptions& options);

// The first two bytes of option 93, big-endian; a one-byte value v is v * 256; none is 0.
int client_architecture(const DhcpOptions& options);

// OFFER for a DISCOVER or a request without option 53, ACK for every other type. An empty
// option 53 is an error.
std::uint8_t reply_message_type(const DhcpOptions& options);

// Everything a ProxyDHCP reply tells the client besides what it copies from the request.
struct PxeBootInfo {
  std::uint8_t message_type;
  std::string server_ip;  // dotted-decimal IPv4
  std::string boot_file;  // must be ASCII for option 67
  int architecture;
};

// The 240-byte header (request fields copied, no address offered) and the options 53, 54, 60,
// 66, 67, 93, 43 and the end option; nothing after the end option.
DhcpBytes build_pxe_reply(const DhcpBytes& request, const PxeBootInfo& boot);

// UEFI HTTP Boot names itself by a vendor class beginning with "HTTPClient" and the architecture
// 16 (x64) or 19 (ARM64); "HTTPClient" with any other architecture is not HTTP Boot.
bool is_http_boot_request(const DhcpOptions& options);

// The same header with the boot program's full http:// address in `file`, and the options 53,
// 54, 60 "HTTPClient", 67 (the address) and the end option: the form the firmware's HTTP Boot
// takes a proxy offer in (no 43, 66 or 93).
DhcpBytes build_http_boot_reply(const DhcpBytes& request, const PxeBootInfo& boot);

}  // namespace tarnbeck
