/*
 * Tests the proxy DHCP service on two levels. Most tests hand request bytes straight to
 * build_response() or decide() and compare the reply, the log lines and the sighting, which needs
 * neither a thread nor a bound port. The socket tests start the real service on a loopback port,
 * exchange datagrams with it and check that it survives bad input, reports requests and lets go of
 * the port when stopped. Boot program files are created in a temporary TFTP root where a case
 * depends on what is installed.
 */
#include "netboot/proxy_dhcp_listener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/log.h"
#include "netboot/dhcp_packet.h"
#include "platform/socket_wait.h"
#include "test_support/log_capture.h"
#include "test_support/dhcp_request.h"
#include "test_support/fake_boot_events.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::LogCapture;

namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
using testing::DhcpRequest;
using testing::joined;
using testing::raw_option;
using testing::text_option;

// A reply carries this address three times: as four bytes in siaddr and in option 54, and as text
// in option 66.
const std::string server_ip = "192.168.1.10";
const std::string boot_file = "ipxeboot/x86_64-sb/ipxe-shim.efi";
// The first six bytes of DhcpRequest's chaddr, written as dhcp_client_identifier() writes them.
// Log lines, sightings and stored boot choices use this form.
const std::string client_id = "52:54:00:12:34:56";

// The boot programs under a TFTP root that holds none: x64 UEFI clients are answered all the same.
std::shared_ptr<const BootPrograms> programs(const std::string& x64 = boot_file,
                                             const std::filesystem::path& root = "/nonexistent-tftp-root") {
  // The relative paths are the x64 and the ARM64 program; the BIOS one is not passed in. They are
  // looked up below root, so a test that installs files must write them under the same relative
  // names.
  return std::make_shared<const BootPrograms>(root, x64, "ipxeboot/arm64-sb/ipxe-shim.efi");
}

std::shared_ptr<ProxyDhcpListener> make_listener(const std::string& file = boot_file, bool binl = false,
                                                 const std::string& bind_ip = "0.0.0.0", int port = 67,
                                                 std::shared_ptr<Signal> stop = std::make_shared<Signal>()) {
  // The constructor only stores its arguments, so the default port 67 is not bound unless start()
  // is called. Only the x64 UEFI codes 7 and 9 are supported, and no HTTP base address is given,
  // so neither the iPXE menu nor HTTP Boot is in play.
  return std::make_shared<ProxyDhcpListener>(bind_ip, port, server_ip, programs(file), std::set<int>{7, 9}, stop, binl);
}

// The reply to DhcpRequest's header, written out field by field.
DhcpBytes expected_reply(std::uint8_t message_type, int architecture) {
  // 236 bytes of fixed fields and the 4-byte cookie. Starting from zeros covers everything not
  // written below, such as the bytes from 44 to 107 and the rest of the file field.
  DhcpBytes reply(240, 0);
  // Fields such as xid, flags, giaddr and chaddr must come back as the request had them, or the
  // client and a relay could not match the reply. yiaddr stays zero because this service hands out
  // no address.
  const std::uint8_t header[] = {2,    1,    6,    2,                             // op, htype, hlen, hops
                                 0x12, 0x34, 0x56, 0x78, 0x00, 0x04, 0x80, 0x00,  // xid, secs, flags
                                 10,   0,    0,    5,                             // ciaddr
                                 0,    0,    0,    0,                             // yiaddr
                                 192,  168,  1,    10,                            // siaddr
                                 10,   0,    0,    8,                             // giaddr
                                 0x52, 0x54, 0x00, 0x12, 0x34, 0x56, 0xA1, 0xA2,  // chaddr
                                 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA};
  std::copy(std::begin(header), std::end(header), reply.begin());
  // The name also goes into the fixed file field at 108, besides option 67 below; both must agree.
  std::copy(boot_file.begin(), boot_file.end(), reply.begin() + 108);
  const std::uint8_t cookie[] = {99, 130, 83, 99};
  std::copy(std::begin(cookie), std::end(cookie), reply.begin() + 236);
  // The order matters, since the tests compare the reply byte for byte. The architecture is
  // written high byte first, so 7 becomes 0, 7. The first 255 belongs to the four value bytes of
  // option 43; only the last one ends the options.
  DhcpBytes options =
      joined({{53, 1, message_type},
              {54, 4, 192, 168, 1, 10},
              text_option(60, "PXEClient"),
              text_option(66, "192.168.1.10"),
              text_option(67, "ipxeboot/x86_64-sb/ipxe-shim.efi"),
              {93, 2, static_cast<std::uint8_t>(architecture >> 8), static_cast<std::uint8_t>(architecture & 0xFF)},
              {43, 4, 6, 1, 8, 255},
              {255}});
  reply.insert(reply.end(), options.begin(), options.end());
  return reply;
}

// The captured form of the record, level first. It names the default boot_file, so it fits only
// listeners made with that file.
std::string reply_line(int architecture) {
  return "INFO PXE reply to " + client_id + " (architecture " + std::to_string(architecture) + ", boot " + boot_file +
         ")";
}

// Keeps DhcpRequest's header and replaces its whole option list. No end option is added: a case
// that wants the closing 255 has to bring it.
DhcpBytes with_options(const DhcpBytes& options) {
  DhcpRequest request;
  request.options = options;
  return request.bytes();
}

TEST(ProxyDhcpListenerReply, UefiDiscoverGetsOfferNamingServerAndShim) {
  LogCapture log;
  auto reply = make_listener()->build_response(DhcpRequest().bytes());
  ASSERT_TRUE(reply);
  // 240 bytes up to the options, 35 of codes, lengths and fixed values, 12 for the address text
  // and 32 for the boot file. Checked before the content, so a wrong length shows up as a plain
  // number.
  EXPECT_EQ(reply->size(), 319u);
  EXPECT_EQ(*reply, expected_reply(2, 7));
  EXPECT_EQ(log.lines(), std::vector<std::string>{reply_line(7)});
}

// Follows the order of the checks in decide(): op and length, then whether it is a PXE request or
// gives up an address, then the architecture. Requests dropped in the first two steps leave no log
// record; an unsupported architecture leaves one. Message types 3 and 8 are answered with an ACK
// (5), type 1 or a missing option 53 with an OFFER (2).
TEST(ProxyDhcpListenerReply, DecidesByOpVendorClassArchitectureAndMessageType) {
  enum class Outcome { silent, unsupported, offer, ack, malformed };
  struct Case {
    const char* name;
    DhcpBytes message;
    Outcome outcome;
    int architecture;
  };
  const DhcpBytes pxe_class = text_option(60, "PXEClient:Arch:00007:UNDI:003016");
  DhcpRequest reply_op;
  // Op 2 marks a reply. Answering those would make the listener react to other servers' packets.
  reply_op.op = 2;
  DhcpRequest wrong_cookie;
  wrong_cookie.cookie = {1, 2, 3, 4};
  DhcpBytes short_message = DhcpRequest().bytes();
  // One byte below the 240 that the header and cookie take.
  short_message.resize(239);
  // A one-byte option 93 holding 7 is read as the high byte, 7 * 256 = 1792, which is not a
  // supported code. With three bytes 0, 7, 1 the first two count and give 7. For silent outcomes
  // the architecture is not looked at.
  const Case cases[] = {
      {"BIOS client",
       with_options(joined({{53, 1, 1}, {93, 2, 0, 0}, text_option(60, "PXEClient:Arch:00000:UNDI:002001"), {255}})),
       Outcome::unsupported, 0},
      {"REQUEST", with_options(testing::uefi_discover_options(3)), Outcome::ack, 7},
      {"INFORM", with_options(testing::uefi_discover_options(8)), Outcome::ack, 7},
      {"RELEASE", with_options(testing::uefi_discover_options(7)), Outcome::silent, 0},
      {"DECLINE", with_options(testing::uefi_discover_options(4)), Outcome::silent, 0},
      {"no option 53", with_options(joined({{93, 2, 0, 7}, pxe_class, {255}})), Outcome::offer, 7},
      {"option 93 = 9 without option 60", with_options({53, 1, 1, 93, 2, 0, 9, 255}), Outcome::offer, 9},
      {"option 93 with another vendor class", with_options(joined({{93, 2, 0, 7}, text_option(60, "MSFT 5.0")})),
       Outcome::offer, 7},
      {"option 93 longer than two bytes", with_options({53, 1, 1, 93, 3, 0, 7, 1, 255}), Outcome::offer, 7},
      {"PXEClient without option 93", with_options(joined({{53, 1, 1}, text_option(60, "PXEClient"), {255}})),
       Outcome::unsupported, 0},
      {"one-byte option 93", with_options(joined({{53, 1, 1}, {93, 1, 7}, pxe_class, {255}})), Outcome::unsupported,
       1792},
      {"truncated last option", with_options(joined({{53, 1, 3}, {93, 2, 0, 7}, pxe_class, {97, 17, 0, 1, 2}})),
       Outcome::ack, 7},
      {"pads between options", with_options({0, 0, 53, 1, 1, 0, 93, 2, 0, 7, 0, 255}), Outcome::offer, 7},
      {"repeated options keep the last", with_options({53, 1, 1, 93, 2, 0, 0, 53, 1, 3, 93, 2, 0, 7, 255}),
       Outcome::ack, 7},
      {"vendor class in lower case", with_options(joined({{53, 1, 1}, text_option(60, "pxeclient"), {255}})),
       Outcome::silent, 0},
      {"not a PXE client", with_options(joined({{53, 1, 1}, text_option(60, "MSFT 5.0"), {255}})), Outcome::silent, 0},
      {"BOOTREPLY", reply_op.bytes(), Outcome::silent, 0},
      {"shorter than the header", short_message, Outcome::silent, 0},
      {"wrong cookie", wrong_cookie.bytes(), Outcome::silent, 0},
      {"empty option 53", with_options(joined({{53, 0}, {93, 2, 0, 7}, pxe_class, {255}})), Outcome::malformed, 7},
  };
  auto listener = make_listener();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the exact comparison below sees only this request's records.
    LogCapture log;
    if (c.outcome == Outcome::malformed) {
      // The empty option 53 passes the earlier checks and throws only when the reply's message
      // type is worked out. That comes before the reply is logged, hence no record here; on the
      // socket path answer() catches the exception and writes the warning.
      EXPECT_THROW(listener->build_response(c.message), std::runtime_error);
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    auto reply = listener->build_response(c.message);
    std::vector<std::string> expected_log;
    switch (c.outcome) {
      case Outcome::silent: EXPECT_FALSE(reply); break;
      case Outcome::unsupported:
        EXPECT_FALSE(reply);
        expected_log = {"INFO PXE request ignored from " + client_id + ": unsupported architecture " +
                        std::to_string(c.architecture)};
        break;
      default:
        ASSERT_TRUE(reply);
        // Offer is message type 2, ack is 5.
        EXPECT_EQ(*reply, expected_reply(c.outcome == Outcome::offer ? 2 : 5, c.architecture));
        expected_log = {reply_line(c.architecture)};
    }
    EXPECT_EQ(log.lines(), expected_log);
  }
}

TEST(ProxyDhcpListenerReply, BootFileIsSentWithForwardSlashesAndMustFitItsOption) {
  // The configured path has backslashes, yet the reply must equal the one for forward slashes,
  // both in the file field and in option 67.
  EXPECT_EQ(make_listener("ipxeboot\\x86_64-sb\\ipxe-shim.efi")->build_response(DhcpRequest().bytes()),
            expected_reply(2, 7));
  struct Case {
    std::string file;
    const char* error;
  };
  // Neither name can be carried: 256 bytes are one more than an option's length byte can state,
  // and the second has bytes above 127. Both must throw instead of being cut or sent altered.
  const Case cases[] = {
      {std::string(256, 'a'), "DHCP option is too long"},
      {"ipxeboot/x86_64-sb/ipxe-shim-\xC3\xBC.efi", "DHCP option text is not ASCII"},
  };
  for (const auto& c : cases) {
    try {
      // The listener is built without complaint; the name is refused only when a reply is made
      // from it.
      make_listener(c.file)->build_response(DhcpRequest().bytes());
      ADD_FAILURE() << "answered with boot file " << c.file;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(ProxyDhcpListenerReply, RunningIpxeIsSentToTheMenu) {
  const std::string http_base = "http://192.168.1.10:8080";
  const std::string menu_url = http_base + "/boot/menu.ipxe";
  struct Case {
    const char* name;
    DhcpBytes user_class;  // option 77 as sent, empty for none
    bool with_url;
    std::string expected_boot;
  };
  // The user class has to match "iPXE" exactly, in length and in case. Anything else is treated as
  // firmware and gets the shim. Without an HTTP base address there is no menu to point to, so a
  // running iPXE gets the boot file as well.
  const Case cases[] = {
      {"iPXE", text_option(77, "iPXE"), true, menu_url + "?platform=efi&arch=x86_64"},
      {"firmware without user class", {}, true, boot_file},
      {"another user class", text_option(77, "iPXEX"), true, boot_file},
      {"user class in lower case", text_option(77, "ipxe"), true, boot_file},
      {"iPXE without an HTTP service", text_option(77, "iPXE"), false, boot_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto listener = std::make_shared<ProxyDhcpListener>("0.0.0.0", 67, server_ip, programs(), std::set<int>{7, 9},
                                                        std::make_shared<Signal>(), false, c.with_url ? http_base : "");
    DhcpBytes options = testing::uefi_discover_options(1);
    // Goes in front of the final byte, since the parser reads nothing behind the 255 end option.
    options.insert(options.end() - 1, c.user_class.begin(), c.user_class.end());
    auto reply = listener->build_response(with_options(options));
    ASSERT_TRUE(reply);
    // The field is 128 bytes filled up with zeros, so the text ends at the first zero. The menu
    // address with its query has 64 characters and fits uncut.
    std::string file(reply->begin() + 108, reply->begin() + 236);
    EXPECT_EQ(file.substr(0, file.find('\0')), c.expected_boot);
    auto reply_options = parse_dhcp_options(*reply);
    // Option 67 has its own length and no closing zero, so it is compared whole.
    EXPECT_EQ(reply_options[67], DhcpBytes(c.expected_boot.begin(), c.expected_boot.end()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO PXE reply to " + client_id + " (architecture 7, boot " +
                                                    c.expected_boot + ")"});
  }
}

// Option 93 decides the boot program: BIOS, x64 and ARM64 UEFI each get their own, once it is
// installed; iPXE of any of them is sent to the menu with its kind in the query.
TEST(ProxyDhcpListenerReply, EachArchitectureGetsItsOwnBootProgram) {
  testing::TempAppDir dir;
  const std::filesystem::path root = dir.path() / "tftp";
  const std::string http_base = "http://192.168.1.10:8080";
  const std::string menu_url = http_base + "/boot/menu.ipxe";
  struct Case {
    const char* name;
    DhcpBytes architecture;  // option 93 as sent, empty for none
    std::vector<const char*> installed;
    bool ipxe;
    std::optional<std::string> boot;  // nothing: no reply
    bool files_missing = false;       // not answered for want of its boot files
  };
  const std::vector<const char*> everything = {"ipxeboot/bios/undionly.kpxe", "ipxeboot/arm64-sb/ipxe-shim.efi"};
  // Code 0 is BIOS, 7 and 9 are x64 UEFI, 11 is ARM64 UEFI. A missing file stops BIOS and ARM64,
  // but x64 is answered even with nothing installed. A running iPXE needs no installed file,
  // because it gets the menu's address. Codes 6, 10 and 16 have no boot program at all, which is
  // not the same as missing files: files_missing stays false.
  const Case cases[] = {
      {"BIOS", raw_option(93, {0, 0}), everything, false, "ipxeboot/bios/undionly.kpxe"},
      {"BIOS without its program", raw_option(93, {0, 0}), {}, false, std::nullopt, true},
      {"BIOS iPXE", raw_option(93, {0, 0}), {}, true, menu_url + "?platform=pcbios&arch=i386"},
      {"x86 UEFI", raw_option(93, {0, 6}), everything, false, std::nullopt},
      {"x64 UEFI (7)", raw_option(93, {0, 7}), {}, false, boot_file},
      {"x64 UEFI (9)", raw_option(93, {0, 9}), {}, false, boot_file},
      {"x64 UEFI iPXE", raw_option(93, {0, 9}), {}, true, menu_url + "?platform=efi&arch=x86_64"},
      {"ARM32 UEFI", raw_option(93, {0, 10}), everything, false, std::nullopt},
      {"ARM64 UEFI", raw_option(93, {0, 11}), everything, false, "ipxeboot/arm64-sb/ipxe-shim.efi"},
      {"ARM64 UEFI with Debian's shim name",
       raw_option(93, {0, 11}),
       {"ipxeboot/arm64-sb/shimaa64.efi"},
       false,
       "ipxeboot/arm64-sb/shimaa64.efi"},
      {"ARM64 UEFI without its files", raw_option(93, {0, 11}), {}, false, std::nullopt, true},
      {"ARM64 UEFI iPXE", raw_option(93, {0, 11}), {}, true, menu_url + "?platform=efi&arch=arm64"},
      {"x64 UEFI HTTP Boot", raw_option(93, {0, 16}), everything, false, std::nullopt},
      {"no option 93 (read as BIOS)", {}, everything, false, "ipxeboot/bios/undionly.kpxe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The cases share one root, so files of the previous case have to go before this one's are
    // written.
    std::filesystem::remove_all(root, ignored);
    for (const char* file : c.installed) dir.write(std::string("tftp/") + file, "program");
    auto events = std::make_shared<testing::FakeBootEvents>();
    // The supported set holds every code used in the table. None is turned away as unsupported,
    // and the unanswered ones fail at the later steps, for lack of a boot program or of its files.
    auto listener = std::make_shared<ProxyDhcpListener>("0.0.0.0", 67, server_ip, programs(boot_file, root),
                                                        std::set<int>{0, 6, 7, 9, 10, 11, 16},
                                                        std::make_shared<Signal>(), false, http_base);
    // A stock Intel BIOS ROM names itself by its vendor class alone.
    DhcpBytes options =
        joined({raw_option(53, {1}), c.architecture, text_option(60, "PXEClient:Arch:00000:UNDI:002001")});
    // Joined before the closing 255 is appended; behind it option 77 would not be read.
    if (c.ipxe) options = joined({options, text_option(77, "iPXE")});
    options.push_back(255);
    // The vendor class text says Arch:00000 in every case, so the differing results can come only
    // from option 93 and the user class.
    auto answer = listener->decide(with_options(options), "0.0.0.0");
    if (!c.boot) {
      EXPECT_FALSE(answer.reply);
      // An unanswered PXE request is still reported, so that the boot sessions learn of the client
      // and of the reason when its files are missing.
      ASSERT_TRUE(answer.sighting);
      EXPECT_FALSE(answer.sighting->answered);
      EXPECT_EQ(answer.sighting->boot_files_missing, c.files_missing);
      continue;
    }
    ASSERT_TRUE(answer.reply);
    EXPECT_EQ(parse_dhcp_options(*answer.reply)[67], DhcpBytes(c.boot->begin(), c.boot->end()));
    std::string file(answer.reply->begin() + 108, answer.reply->begin() + 236);
    EXPECT_EQ(file.substr(0, file.find('\0')), *c.boot);
  }
}

// UEFI HTTP Boot gets the boot program's full address in the form its firmware takes a proxy offer
// in; the same vendor class with a PXE architecture is PXE.
TEST(ProxyDhcpListenerReply, HttpBootGetsTheBootProgramsAddress) {
  testing::TempAppDir dir;
  const std::filesystem::path root = dir.path() / "tftp";
  // Only the x64 shim is installed. HTTP Boot insists on an installed file, unlike PXE for x64.
  dir.write("tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", "shim");
  const std::string http_base = "http://192.168.1.10:8080";
  struct Case {
    const char* name;
    std::uint8_t message_type;
    std::uint8_t architecture;
    bool binl;
    std::string http;
    std::optional<std::string> url;  // nothing: no reply
    bool files_missing = false;
  };
  // HTTP Boot codes are mapped to the PXE code of the same PC: 16 to 7, 19 to 11, and that code
  // selects the file. Only a DISCOVER on the broadcast instance with an HTTP base address can get
  // an offer.
  const Case cases[] = {
      {"x64 HTTP Boot", 1, 16, false, http_base, http_base + "/ipxeboot/x86_64-sb/ipxe-shim.efi"},
      {"ARM64 HTTP Boot without its files", 1, 19, false, http_base, std::nullopt, true},
      {"its REQUEST goes to the router", 3, 16, false, http_base, std::nullopt},
      {"never on port 4011", 1, 16, true, http_base, std::nullopt},
      {"without the HTTP service", 1, 16, false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The supported codes are 7 and 9, yet 16 is answered: HTTP Boot is decided before that set is
    // consulted.
    auto listener =
        std::make_shared<ProxyDhcpListener>("0.0.0.0", 67, server_ip, programs(boot_file, root), std::set<int>{7, 9},
                                            std::make_shared<Signal>(), c.binl, c.http);
    // The class text keeps Arch:00016 even for the ARM64 case; option 93 alone tells the
    // architecture.
    const DhcpBytes options = joined({raw_option(53, {c.message_type}),
                                      raw_option(93, {0, c.architecture}),
                                      text_option(60, "HTTPClient:Arch:00016:UNDI:003001"),
                                      {255}});
    auto answer = listener->decide(with_options(options), "0.0.0.0");
    if (!c.url) {
      EXPECT_FALSE(answer.reply);
      // A refusal for want of files carries a sighting with the flag set. The other refusals carry
      // no sighting, so has_value() has to be asked first.
      EXPECT_EQ(answer.sighting.has_value() && answer.sighting->boot_files_missing, c.files_missing);
      continue;
    }
    ASSERT_TRUE(answer.reply);
    const DhcpBytes& reply = *answer.reply;
    std::string file(reply.begin() + 108, reply.begin() + 236);
    EXPECT_EQ(file.substr(0, file.find('\0')), *c.url);
    // Bytes 16 to 19 are yiaddr: the offer names a boot address but assigns none to the client.
    EXPECT_TRUE(std::all_of(reply.begin() + 16, reply.begin() + 20, [](std::uint8_t b) { return b == 0; }))
        << "no address";
    const DhcpBytes expected_options = joined({raw_option(53, {2}),
                                               raw_option(54, {192, 168, 1, 10}),
                                               text_option(60, "HTTPClient"),
                                               text_option(67, *c.url),
                                               {255}});
    // Compared from byte 240, just behind the cookie. The options 66, 93 and 43 that a PXE reply
    // has must be absent here.
    EXPECT_EQ(DhcpBytes(reply.begin() + 240, reply.end()), expected_options) << "53, 54, 60, 67 and nothing more";
    EXPECT_EQ(answer.sighting->boot_file, *c.url);
  }

  // HTTPClient with a PXE architecture is answered as PXE, byte for byte as ever.
  DhcpRequest request;
  request.options = joined({raw_option(53, {1}), raw_option(93, {0, 7}), text_option(60, "HTTPClient"), {255}});
  auto listener =
      std::make_shared<ProxyDhcpListener>("0.0.0.0", 67, server_ip, programs(boot_file, root), std::set<int>{7, 9},
                                          std::make_shared<Signal>(), false, http_base);
  auto reply = listener->build_response(request.bytes());
  ASSERT_TRUE(reply);
  // The request said HTTPClient, but the reply names the PXE class and the relative TFTP path,
  // which shows that the PXE branch answered it.
  EXPECT_EQ(parse_dhcp_options(*reply)[60], DhcpBytes({'P', 'X', 'E', 'C', 'l', 'i', 'e', 'n', 't'}));
  EXPECT_EQ(parse_dhcp_options(*reply)[67], DhcpBytes(boot_file.begin(), boot_file.end()));
}

// With PXE off for a kind of UEFI PC, HTTP Boot still starts iPXE there, and that iPXE asks with
// the PXE code: it is sent to the menu once HTTP Boot is answered for that kind of PC, on either
// instance. The firmware's own PXE request stays unanswered.
TEST(ProxyDhcpListenerReply, IpxeThatHttpBootStartedIsSentToTheMenuWithoutPxe) {
  testing::TempAppDir dir;
  const std::filesystem::path root = dir.path() / "tftp";
  const std::string http_base = "http://192.168.1.10:8080";
  const std::string menu_url = http_base + "/boot/menu.ipxe";
  struct Case {
    const char* name;
    std::uint8_t architecture;
    bool ipxe;
    std::vector<const char*> installed;
    bool binl;
    std::string http;
    std::optional<std::string> boot;  // nothing: no reply
  };
  const std::vector<const char*> everything = {"ipxeboot/x86_64-sb/ipxe-shim.efi", "ipxeboot/arm64-sb/ipxe-shim.efi",
                                               "ipxeboot/bios/undionly.kpxe"};
  // An unsupported code gets through only for iPXE, and only with an HTTP base address, a UEFI
  // platform and that platform's files installed. Taking away any one of these leaves the request
  // unanswered. Port 4011 makes no difference to this check.
  const Case cases[] = {
      {"x64 iPXE", 7, true, everything, false, http_base, menu_url + "?platform=efi&arch=x86_64"},
      {"x64 iPXE on port 4011", 7, true, everything, true, http_base, menu_url + "?platform=efi&arch=x86_64"},
      {"x64 iPXE (9)", 9, true, everything, false, http_base, menu_url + "?platform=efi&arch=x86_64"},
      {"ARM64 iPXE", 11, true, everything, false, http_base, menu_url + "?platform=efi&arch=arm64"},
      {"x64 firmware", 7, false, everything, false, http_base, std::nullopt},
      {"x64 iPXE without the x64 files", 7, true, {"ipxeboot/arm64-sb/ipxe-shim.efi"}, false, http_base, std::nullopt},
      {"x64 iPXE without the HTTP service", 7, true, everything, false, "", std::nullopt},
      {"BIOS iPXE (no HTTP Boot for BIOS)", 0, true, everything, false, http_base, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    for (const char* file : c.installed) dir.write(std::string("tftp/") + file, "program");
    // Only code 6 is supported, a code no case sends, so every case depends on the exception for
    // iPXE.
    auto listener = std::make_shared<ProxyDhcpListener>("0.0.0.0", 67, server_ip, programs(boot_file, root),
                                                        std::set<int>{6}, std::make_shared<Signal>(), c.binl, c.http);
    DhcpBytes options = joined({raw_option(53, {1}), raw_option(93, {0, c.architecture}),
                                text_option(60, "PXEClient:Arch:00007:UNDI:003010")});
    if (c.ipxe) options = joined({options, text_option(77, "iPXE")});
    options.push_back(255);
    LogCapture log;
    auto answer = listener->decide(with_options(options), "0.0.0.0");
    if (!c.boot) {
      EXPECT_FALSE(answer.reply);
      // The refusal must be the one about the architecture, which shows that the request stopped
      // at the first check and not later at the boot files.
      EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO PXE request ignored from " + client_id +
                                                      ": unsupported architecture " + std::to_string(c.architecture)});
      continue;
    }
    ASSERT_TRUE(answer.reply);
    EXPECT_EQ(parse_dhcp_options(*answer.reply)[67], DhcpBytes(c.boot->begin(), c.boot->end()));
    ASSERT_TRUE(answer.sighting);
    // The sighting is marked as iPXE and answered, although PXE is off for this architecture.
    EXPECT_TRUE(answer.sighting->answered && answer.sighting->ipxe);
  }
}

// A PC chosen for the firmware's network driver gets snponly-shim.efi from its folder, where it is
// installed; elsewhere it keeps the usual shim. BIOS PCs use the firmware's driver already.
TEST(ProxyDhcpListenerReply, APcChosenForTheFirmwaresDriverGetsSnponly) {
  testing::TempAppDir dir;
  const std::filesystem::path root = dir.path() / "tftp";
  dir.write("tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", "shim");
  dir.write("tftp/ipxeboot/bios/undionly.kpxe", "undi");
  auto choices = std::make_shared<ClientBootChoices>(dir.path() / "client-boot.json");
  // Stored under the same text that the listener derives from hlen and chaddr; a different
  // spelling of the address would not be found.
  choices->set(client_id, ClientBootChoice{BootDriver::snponly, "iPXE did not start", "2026-03-02T14:05:09Z", false});
  auto listener = std::make_shared<ProxyDhcpListener>("0.0.0.0", 67, server_ip, programs(boot_file, root),
                                                      std::set<int>{0, 7, 9}, std::make_shared<Signal>(), false);
  // Without this call driver_for() returns the plain iPXE driver for every client.
  listener->choose_with(choices);
  // Sends a DISCOVER with the given architecture and returns option 67 of the reply, or "(none)"
  // when there is no reply. The hardware address is the same each time, so the stored choice
  // applies to every call.
  auto boot_of = [&](std::uint8_t architecture) {
    const DhcpBytes options =
        joined({raw_option(53, {1}), raw_option(93, {0, architecture}), text_option(60, "PXEClient"), {255}});
    auto reply = listener->build_response(with_options(options));
    if (!reply) return std::string("(none)");
    const DhcpBytes file = parse_dhcp_options(*reply)[67];
    return std::string(file.begin(), file.end());
  };
  EXPECT_EQ(boot_of(7), boot_file) << "snponly-shim.efi is not installed: the usual shim";
  // The file appears while the listener already exists: what is installed is looked up per
  // request, so no restart is needed.
  dir.write("tftp/ipxeboot/x86_64-sb/snponly-shim.efi", "snponly shim");
  EXPECT_EQ(boot_of(7), "ipxeboot/x86_64-sb/snponly-shim.efi");
  EXPECT_EQ(boot_of(0), "ipxeboot/bios/undionly.kpxe");
  // Takes the choice back. The listener shares the object and asks it for each request, so the
  // next reply names the usual shim again, although snponly-shim.efi is still there.
  choices->set(client_id, std::nullopt);
  EXPECT_EQ(boot_of(9), boot_file);
}

// A client socket on 127.0.0.1 with an ephemeral port.
class LoopbackClient {
 public:
  // Port 0 lets the system pick a free port, which port() then reads back.
  LoopbackClient() : socket_(io_, ip::udp::endpoint(ip::address_v4::loopback(), 0)) {}

  int port() const { return socket_.local_endpoint().port(); }

  void send(const DhcpBytes& datagram, int port) {
    socket_.send_to(boost::asio::buffer(datagram),
                    ip::udp::endpoint(ip::address_v4::loopback(), static_cast<unsigned short>(port)));
  }

  // The next datagram and its source, or nothing within the time.
  std::optional<std::pair<DhcpBytes, ip::udp::endpoint>> receive(std::chrono::milliseconds timeout) {
    // A timeout and a failed wait both come back as nothing; the caller cannot tell them apart.
    if (platform::wait_readable(socket_, timeout) != platform::WaitResult::ready) return std::nullopt;
    DhcpBytes buffer(4096);
    ip::udp::endpoint source;
    // receive_from fills the buffer at its full 4096 bytes first, then the buffer is cut to the
    // length received. The comparisons with whole replies need that exact size.
    buffer.resize(socket_.receive_from(boost::asio::buffer(buffer), source));
    return std::make_pair(buffer, source);
  }

 private:
  // Has to stay above socket_: members are built in this order, and the socket is constructed from
  // the context.
  boost::asio::io_context io_;
  ip::udp::socket socket_;
};

// The temporary client closes its socket at the end of the expression, which leaves the port free
// for the listener to bind.
int free_loopback_port() { return LoopbackClient().port(); }

// A socket without address reuse can take the port only when no other socket holds it.
bool can_bind(int port) {
  boost::asio::io_context io;
  // Opened here without an address, so the bind below can report its failure in an error code
  // instead of throwing.
  ip::udp::socket probe(io, ip::udp::v4());
  boost::system::error_code error;
  probe.bind(ip::udp::endpoint(ip::address_v4::loopback(), static_cast<unsigned short>(port)), error);
  return !error;
}

// True once the listener has closed its socket; bounded to about three seconds.
bool port_released(int port) {
  // 60 tries of 50 ms make 3 seconds. The listener looks at its stop flags between waits of up to
  // 1 second, so a shorter limit could run out while it is still waiting.
  for (int attempt = 0; attempt < 60; ++attempt) {
    if (can_bind(port)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(ProxyDhcpListenerSocket, BinlInstanceRepliesToTheSenderAndOutlivesBadDatagrams) {
  LogCapture log;
  int port = free_loopback_port();
  auto listener = make_listener(boot_file, true, "127.0.0.1", port);
  listener->start();
  // The line is written after the bind, so datagrams sent from here on find an open socket.
  EXPECT_TRUE(log.wait_for_line("INFO BINL/ProxyDHCP listening on udp://127.0.0.1:" + std::to_string(port)));

  LoopbackClient client;
  client.send(DhcpRequest().bytes(), port);
  auto offer = client.receive(3s);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->first, expected_reply(2, 7));
  EXPECT_EQ(offer->second.port(), port);

  // Three ways to be bad: too short for a header, larger than the 4096-byte receive buffer, and an
  // empty message type, which throws while the reply is built. Only the last leaves a warning, so
  // waiting for it shows that the thread has got as far as the third datagram.
  client.send({'h', 'e', 'l', 'l', 'o'}, port);
  client.send(DhcpBytes(5000, 0x42), port);
  client.send(with_options({53, 0, 93, 2, 0, 7, 255}), port);
  EXPECT_TRUE(log.wait_for_line("WARNING ProxyDHCP ignored malformed packet from 127.0.0.1:" +
                                std::to_string(client.port()) + ": DHCP message type option is empty"));

  // A second socket keeps the answers apart: this ACK goes to its own sender, and whatever still
  // reached the first client would be an answer to a bad datagram.
  LoopbackClient other;
  other.send(with_options(testing::uefi_discover_options(3)), port);
  auto ack = other.receive(3s);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->first, expected_reply(5, 7));
  EXPECT_FALSE(client.receive(200ms)) << "a bad datagram was answered";

  // stop() only sets an atomic flag, so it may come from another thread and may be repeated. The
  // listener's own thread closes the socket, which is why the port is polled afterwards.
  std::thread([listener] { listener->stop(); }).join();
  listener->stop();
  EXPECT_TRUE(port_released(port));
}

// The boot sessions hear of a request only once its reply has gone: whatever they do, the
// client is never kept waiting by them.
TEST(ProxyDhcpListenerSocket, ReportsEachRequestOnceItsReplyHasGone) {
  LogCapture log;
  int port = free_loopback_port();
  auto events = std::make_shared<testing::FakeBootEvents>();
  // Makes the fake hold back inside the report until release() is called, standing in for slow
  // boot sessions.
  events->hold_dhcp = true;
  auto listener = make_listener(boot_file, true, "127.0.0.1", port);
  listener->report_to(events);
  listener->start();
  EXPECT_TRUE(log.wait_for_line("INFO BINL/ProxyDHCP listening on udp://127.0.0.1:" + std::to_string(port)));

  LoopbackClient client;
  client.send(DhcpRequest().bytes(), port);
  // The reply must arrive while the report is still held. If the listener reported before sending,
  // this would run into the 3-second limit.
  EXPECT_TRUE(client.receive(3s)) << "the reply waited for the boot sessions";
  events->release();
  ASSERT_TRUE(events->wait([](auto& fake) { return fake.sightings.size() == 1; }));

  // Code 0 is not in this listener's supported set, so there is a sighting without a reply.
  DhcpRequest bios;  // not answered, but told
  bios.options = joined({raw_option(53, {1}), raw_option(93, {0, 0}), text_option(60, "PXEClient"), {255}});
  client.send(bios.bytes(), port);
  DhcpRequest no_address;  // hlen 0: no hardware address
  no_address.hlen = 0;
  client.send(no_address.bytes(), port);
  // Each report follows its own send, so with three sightings in, whatever replies there are have
  // been sent already.
  ASSERT_TRUE(events->wait([](auto& fake) { return fake.sightings.size() == 3; }));
  // One reply is due for the last two requests. If the BIOS request had been answered too, the
  // second receive would find another datagram.
  EXPECT_TRUE(client.receive(3s)) << "the request without a hardware address is answered";
  EXPECT_FALSE(client.receive(200ms)) << "the BIOS request was answered";
  listener->stop();

  const auto& answered = events->sightings[0];
  EXPECT_EQ(answered.mac, client_id);
  EXPECT_EQ(answered.ip, "10.0.0.5") << "ciaddr";
  EXPECT_EQ(answered.architecture, 7);
  EXPECT_TRUE(answered.answered);
  EXPECT_FALSE(answered.ipxe);
  EXPECT_EQ(answered.boot_file, boot_file);
  EXPECT_FALSE(events->sightings[1].answered);
  EXPECT_EQ(events->sightings[1].architecture, 0);
  // hlen 0 gives an empty identifier; the request is answered and reported all the same.
  EXPECT_EQ(events->sightings[2].mac, "");
  EXPECT_TRUE(events->sightings[2].answered);
}

TEST(ProxyDhcpListenerSocket, StopSignalEndsTheListener) {
  LogCapture log;
  auto stop = std::make_shared<Signal>();
  int port = free_loopback_port();
  auto listener = make_listener(boot_file, false, "127.0.0.1", port, stop);
  listener->start();
  EXPECT_TRUE(log.wait_for_line("INFO ProxyDHCP listening on udp://127.0.0.1:" + std::to_string(port)));
  // While the listener runs the port must be taken; otherwise the check after the signal would
  // prove nothing.
  EXPECT_FALSE(can_bind(port));
  // The shared signal ends the loop just as stop() does: stopping() looks at both before each
  // wait.
  stop->set();
  EXPECT_TRUE(port_released(port));
}

TEST(ProxyDhcpListenerSocket, BindFailureIsRecordedAndSignalled) {
  // An address that cannot be bound on every host (Wine binds foreign addresses).
  auto listener = make_listener(boot_file, false, "not-an-address", free_loopback_port());
  // The text is no IPv4 address, so parsing it throws inside run(). That closes the socket and
  // passes the message to mark_ready(), and the caller gets the failure as an exception from
  // start() instead of a service that never listens.
  EXPECT_THROW(listener->start(), ServiceStartError);
}

}  // namespace
}  // namespace tarnbeck
