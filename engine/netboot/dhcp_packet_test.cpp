/*
 * Checks how DHCP packets are taken apart and put together. Each test walks a table of cases, and
 * a request comes from DhcpRequest, whose fields a case overrides before bytes() turns it into a
 * datagram. The parser must stop quietly at bad input and return what it had read so far, while
 * the builders must throw when a value does not fit its option. No socket is involved.
 */
#include "netboot/dhcp_packet.h"

#include <gtest/gtest.h>

#include "test_support/dhcp_request.h"

namespace tarnbeck {
namespace {

using testing::DhcpRequest;

DhcpBytes message_with_options(const DhcpBytes& options) {
  DhcpRequest request;
  request.options = options;
  return request.bytes();
}

TEST(ParseDhcpOptions, ReadsOptionsUntilTheEndOrATruncatedOption) {
  struct Case {
    const char* name;
    DhcpBytes message;
    DhcpOptions expected;
  };
  DhcpRequest wrong_cookie;
  // Differs from the real cookie 99, 130, 83, 99 in the last byte only, so a comparison of fewer
  // than four bytes would fail this case.
  wrong_cookie.cookie = {99, 130, 83, 98};
  DhcpBytes short_message = message_with_options({});
  // Without options the message ends right after the cookie; one byte less makes it the longest
  // message that is still too short.
  short_message.pop_back();
  DhcpBytes header_only = message_with_options({});
  const Case cases[] = {
      {"UEFI discover",
       message_with_options(testing::uefi_discover_options()),
       {{53, {1}},
        {57, {0x05, 0xC0}},
        {55, {1,  2,  3,  4,  5,  6,  12, 13, 15, 17,  18,  22,  23,  28,  40,  41,  42, 43,
              50, 51, 54, 58, 59, 60, 66, 67, 97, 128, 129, 130, 131, 132, 133, 134, 135}},
        {97, DhcpBytes(17, 0x11)},
        {94, {1, 3, 16}},
        {93, {0, 7}},
        {60, DhcpBytes{'P', 'X', 'E', 'C', 'l', 'i', 'e', 'n', 't', ':', 'A', 'r', 'c', 'h', ':', '0',
                       '0', '0', '0', '7', ':', 'U', 'N', 'D', 'I', ':', '0', '0', '3', '0', '1', '6'}}}},
      {"pads are skipped", message_with_options({0, 0, 53, 1, 1, 0, 93, 2, 0, 7, 0, 255}), {{53, {1}}, {93, {0, 7}}}},
      {"end option stops parsing", message_with_options({53, 1, 1, 255, 93, 2, 0, 7}), {{53, {1}}}},
      {"no end option", message_with_options({53, 1, 3}), {{53, {3}}}},
      {"truncated value dropped", message_with_options({53, 1, 3, 60, 9, 'P', 'X'}), {{53, {3}}}},
      {"missing length byte", message_with_options({53, 1, 3, 60}), {{53, {3}}}},
      {"repeated code keeps the last",
       message_with_options({53, 1, 1, 60, 1, 'a', 53, 1, 3, 60, 1, 'b'}),
       {{53, {3}}, {60, {'b'}}}},
      {"empty value", message_with_options({53, 0, 255}), {{53, {}}}},
      {"value reaching the last byte", message_with_options({60, 3, 'a', 'b', 'c'}), {{60, {'a', 'b', 'c'}}}},
      {"header only", header_only, {}},
      {"shorter than the header", short_message, {}},
      {"wrong cookie", wrong_cookie.bytes(), {}},
      {"nothing at all", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dhcp_options(c.message), c.expected) << c.name;
}

TEST(DhcpOption, EncodesCodeLengthAndValueUpTo255Bytes) {
  EXPECT_EQ(dhcp_option(67, {}), (DhcpBytes{67, 0}));
  EXPECT_EQ(dhcp_option(53, {5}), (DhcpBytes{53, 1, 5}));
  // Code, length and 255 value bytes make 257. One length byte holds no more than 255, and 256
  // would wrap to 0, so that size has to throw.
  DhcpBytes longest = dhcp_option(60, DhcpBytes(255, 'x'));
  ASSERT_EQ(longest.size(), 257u);
  EXPECT_EQ(longest[1], 255);
  try {
    dhcp_option(60, DhcpBytes(256, 'x'));
    ADD_FAILURE() << "a 256-byte value was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "DHCP option is too long");
  }
}

TEST(DhcpClientIdentifier, UsesHlenBytesOfChaddrUpTo16) {
  struct Case {
    std::uint8_t hlen;
    const char* expected;
  };
  // hlen comes from the client and may claim more than chaddr holds: 255 is capped at the field's
  // 16 bytes and gives the same text as 16. Zero gives an empty identifier, not an error.
  const Case cases[] = {
      {6, "52:54:00:12:34:56"},
      {1, "52"},
      {0, ""},
      {16, "52:54:00:12:34:56:A1:A2:A3:A4:A5:A6:A7:A8:A9:AA"},
      {255, "52:54:00:12:34:56:A1:A2:A3:A4:A5:A6:A7:A8:A9:AA"},
  };
  for (const auto& c : cases) {
    DhcpRequest request;
    request.hlen = c.hlen;
    // Converted to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(dhcp_client_identifier(request.bytes()), c.expected) << int(c.hlen);
  }
}

TEST(BuildPxeReply, LengthGrowsWithAddressAndBootFileAndFileFieldIsCut) {
  struct Case {
    std::string server_ip;
    std::string boot_file;
    std::size_t expected_size;
  };
  // 275 is the part that does not vary: 240 bytes through the cookie and 35 of option codes,
  // lengths and fixed values. The first case adds 12 for the address and 32 for the boot file,
  // which makes 319.
  const Case cases[] = {
      {"192.168.1.10", "ipxeboot/x86_64-sb/ipxe-shim.efi", 319},
      {"10.0.0.1", "a.efi", 275 + 8 + 5},
      {"10.99.0.1", std::string(200, 'b'), 275 + 9 + 200},
      {"10.99.0.1", std::string(255, 'c'), 275 + 9 + 255},
  };
  for (const auto& c : cases) {
    DhcpBytes reply = build_pxe_reply(DhcpRequest().bytes(), {2, c.server_ip, c.boot_file, 7});
    ASSERT_EQ(reply.size(), c.expected_size) << c.boot_file;
    // The file field is the 128 bytes from 108 to 235 and keeps a closing zero. Of a 200-byte name
    // 127 bytes stay there, while the expected size shows option 67 carrying all 200.
    std::size_t kept = std::min<std::size_t>(c.boot_file.size(), 127);
    EXPECT_EQ(std::string(reply.begin() + 108, reply.begin() + 108 + kept), c.boot_file.substr(0, kept));
    EXPECT_TRUE(std::all_of(reply.begin() + 108 + kept, reply.begin() + 236, [](auto b) { return b == 0; }));
    EXPECT_EQ(reply.back(), 255);
  }
}

TEST(BuildPxeReply, RejectsBootFilesTheOptionCannotCarry) {
  struct Case {
    std::string boot_file;
    const char* error;
  };
  const Case cases[] = {
      {std::string(256, 'a'), "DHCP option is too long"},
      {"ipxeboot/\xC3\xA9t\xC3\xA9.efi", "DHCP option text is not ASCII"},
  };
  for (const auto& c : cases) {
    try {
      build_pxe_reply(DhcpRequest().bytes(), {2, "10.99.0.1", c.boot_file, 7});
      ADD_FAILURE() << "accepted " << c.boot_file;
    } catch (const std::runtime_error& e) {
      // Searched for inside the message instead of compared, so the builder may put more text
      // around it.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarnbeck
