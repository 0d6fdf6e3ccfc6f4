/*
 * Builds DHCP request messages byte by byte for tests. The option helpers encode single options
 * and join them into a list, and DhcpRequest places that list behind a fixed header. A test
 * changes the public fields first and then calls bytes(), which makes a fresh message each time.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "netboot/dhcp_packet.h"

namespace tarnbeck::testing {

// One option as it appears on the wire: code, length, value.
inline DhcpBytes raw_option(std::uint8_t code, const DhcpBytes& value) {
  DhcpBytes bytes(value.size() + 2);
  bytes[0] = code;
  // The length is a single byte, so a value must not exceed 255 bytes. Option 57 with 0x05, 0xC0
  // becomes 57, 2, 0x05, 0xC0.
  bytes[1] = static_cast<std::uint8_t>(value.size());
  std::copy(value.begin(), value.end(), bytes.begin() + 2);
  return bytes;
}

inline DhcpBytes text_option(std::uint8_t code, std::string_view text) {
  return raw_option(code, DhcpBytes(text.begin(), text.end()));
}

inline DhcpBytes joined(std::initializer_list<DhcpBytes> parts) {
  DhcpBytes bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// The options of a DHCPDISCOVER from x64 UEFI firmware (EDK2), in its order.
inline DhcpBytes uefi_discover_options(std::uint8_t message_type = 1) {
  // The architecture 0x0007 in option 93 matches "Arch:00007" in option 60, so change both
  // together. The closing 255 has no length byte and is therefore joined as it is, not through
  // raw_option.
  return joined({raw_option(53, {message_type}),
                 raw_option(57, {0x05, 0xC0}),
                 raw_option(55, {1,  2,  3,  4,  5,  6,  12, 13, 15, 17,  18,  22,  23,  28,  40,  41,  42, 43,
                                 50, 51, 54, 58, 59, 60, 66, 67, 97, 128, 129, 130, 131, 132, 133, 134, 135}),
                 raw_option(97, DhcpBytes(17, 0x11)),
                 raw_option(94, {1, 3, 16}),
                 raw_option(93, {0x00, 0x07}),
                 text_option(60, "PXEClient:Arch:00007:UNDI:003016"),
                 {255}});
}

// A BOOTREQUEST whose header fields all differ, so that copied and replaced fields show.
struct DhcpRequest {
  std::uint8_t op = 1;
  std::uint8_t hlen = 6;
  // Copied whole to offset 236, so a replacement should keep to four bytes.
  DhcpBytes cookie{99, 130, 83, 99};
  DhcpBytes options = uefi_discover_options();

  DhcpBytes bytes() const {
    DhcpBytes message(dhcp_header_size + options.size(), 0);
    message[0] = op;
    message[1] = 1;  // Ethernet
    message[2] = hlen;
    message[3] = 2;                                                                 // hops
    const std::uint8_t fields[] = {0x12, 0x34, 0x56, 0x78,                          // xid
                                   0x00, 0x04,                                      // secs
                                   0x80, 0x00,                                      // flags: broadcast
                                   10,   0,    0,    5,                             // ciaddr
                                   10,   0,    0,    6,                             // yiaddr
                                   10,   0,    0,    7,                             // siaddr
                                   10,   0,    0,    8,                             // giaddr
                                   0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 0xA1, 0xA2,  // chaddr
                                   0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA};
    // The 40 bytes fill offsets 4 to 43, the last 16 being chaddr whatever hlen says. The fill
    // below therefore starts at 44 and covers 64 + 128 bytes.
    std::copy(std::begin(fields), std::end(fields), message.begin() + 4);
    std::fill(message.begin() + 44, message.begin() + 236, 0x5A);  // sname and file
    std::copy(cookie.begin(), cookie.end(), message.begin() + 236);
    std::copy(options.begin(), options.end(), message.begin() + dhcp_header_size);
    return message;
  }
};

}  // namespace tarnbeck::testing
