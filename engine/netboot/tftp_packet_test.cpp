/*
 * Checks parsing, option choice and packet bytes against literal expected values. The first and
 * third tests run tables of cases, each row giving an input and the full result, with the input
 * printed on failure. Requests are built as raw bytes, so zeros, missing terminators and
 * ill-formed UTF-8 reach the parser exactly as written.
 */
#include "netboot/tftp_packet.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarnbeck::tftp {
namespace {

using namespace std::string_literals;
using Options = std::map<std::string, std::string>;
using Accepted = std::vector<std::pair<std::string, std::string>>;

TEST(ParseRrq, Table) {
  struct Case {
    std::string body;  // everything after the opcode
    std::string filename;
    std::string mode;
    Options options;
  };
  // The s suffix keeps the bytes after an embedded zero, which a plain literal would lose on
  // conversion to std::string. An octal escape takes up to three digits, so "\0001468" is a zero
  // byte and then 1468. Literals are split where a following digit or letter would otherwise join
  // the escape, as with "\xFF" before "4".
  const Case cases[] = {
      {"ipxe.efi\0octet\0"s, "ipxe.efi", "octet", {}},
      {"ipxe.efi\0OCTET\0"s, "ipxe.efi", "octet", {}},
      {"ipxe.efi\0NetASCII\0"s, "ipxe.efi", "netascii", {}},
      {"ipxe.efi\0mail\0"s, "ipxe.efi", "mail", {}},
      {"\0octet\0"s, "", "octet", {}},
      {"a\0octet\0tsize\0000\0blksize\0001468\0"s, "a", "octet", {{"tsize", "0"}, {"blksize", "1468"}}},
      {"a\0octet\0BlkSize\0AbC\0"s, "a", "octet", {{"blksize", "AbC"}}},
      {"a\0octet\0blksize\0"
       "512\0blksize\0001024\0"s,
       "a",
       "octet",
       {{"blksize", "1024"}}},
      {"a\0octet\0blk\xC3\xA9size\0001\xFF"
       "4\0"s,
       "a",
       "octet",
       {{"blksize", "14"}}},
      // Reading stops at a pair that starts with an empty piece, or when no pair is left.
      {"a\0octet\0\0blksize\0"
       "512\0"s,
       "a",
       "octet",
       {}},
      {"a\0octet\0blksize"s, "a", "octet", {}},
      {"a\0octet\0blksize\0"s, "a", "octet", {{"blksize", ""}}},
      {"a\0octet\0tsize\0000\0windowsize"s, "a", "octet", {{"tsize", "0"}}},
      // File names are UTF-8; each ill-formed part becomes one U+FFFD.
      {"caf\xC3\xA9\0octet\0"s, "caf\xC3\xA9", "octet", {}},
      {"a\xFF"
       "b\0octet\0"s,
       "a\xEF\xBF\xBD"
       "b",
       "octet",
       {}},
      {"\xE2\x82x\0octet\0"s, "\xEF\xBF\xBDx", "octet", {}},
      {"\xC0\xAF\0octet\0"s, "\xEF\xBF\xBD\xEF\xBF\xBD", "octet", {}},
      {"\xF0\x9F\x98\x80\0octet\0"s, "\xF0\x9F\x98\x80", "octet", {}},
  };
  for (const auto& c : cases) {
    // Puts the two opcode bytes in front, which parse_rrq skips before splitting.
    ReadRequest request = parse_rrq("\0\1"s + c.body);
    EXPECT_EQ(request.filename, c.filename) << c.body;
    EXPECT_EQ(request.mode, c.mode) << c.body;
    EXPECT_EQ(request.options, c.options) << c.body;
  }
}

// The first three datagrams yield fewer than three pieces. The last has three, so only the ASCII
// check on the mode can reject it.
TEST(ParseRrq, MalformedRequests) {
  const std::string cases[] = {
      "\0\1"s,
      "\0\1ipxe.efi"s,
      "\0\1ipxe.efi\0octet"s,
      "\0\1ipxe.efi\0oct\xC3\xA9t\0"s,
  };
  for (const auto& datagram : cases) {
    try {
      parse_rrq(datagram);
      // Reached only when no exception was thrown; without it, a wrongly accepted datagram would
      // pass unnoticed.
      ADD_FAILURE() << "accepted: " << datagram;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Malformed RRQ");
    }
  }
}

TEST(EvaluateOptions, Table) {
  struct Case {
    Options requested;
    std::size_t block_size;
    int timeout;
    Accepted accepted;
  };
  // Options is a sorted map, so the order in which a row lists its options is lost. The last row
  // shows that the accepted list does not follow the map either: tsize comes before timeout,
  // though it sorts after it. The 23-digit blksize would overflow a long long, so it exercises the
  // cap in whole_number before the clamp to 1468.
  const Case cases[] = {
      {{}, 512, 2, {}},
      {{{"blksize", "1024"}}, 1024, 2, {{"blksize", "1024"}}},
      {{{"blksize", "4"}}, 8, 2, {{"blksize", "8"}}},
      {{{"blksize", "-5"}}, 8, 2, {{"blksize", "8"}}},
      {{{"blksize", "9999"}}, 1468, 2, {{"blksize", "1468"}}},
      {{{"blksize", "99999999999999999999999"}}, 1468, 2, {{"blksize", "1468"}}},
      {{{"blksize", " 600 "}}, 600, 2, {{"blksize", "600"}}},
      {{{"blksize", "abc"}}, 512, 2, {}},
      {{{"blksize", "12abc"}}, 512, 2, {}},
      {{{"blksize", ""}}, 512, 2, {}},
      {{{"tsize", "0"}}, 512, 2, {{"tsize", "4242"}}},
      {{{"tsize", "whatever"}}, 512, 2, {{"tsize", "4242"}}},
      {{{"timeout", "30"}}, 512, 5, {{"timeout", "5"}}},
      {{{"timeout", "0"}}, 512, 1, {{"timeout", "1"}}},
      {{{"timeout", "3"}}, 512, 3, {{"timeout", "3"}}},
      {{{"timeout", "3.5"}}, 512, 2, {}},
      {{{"windowsize", "4"}}, 512, 2, {}},
      // Firmware's request: the OACK order is fixed, whatever the request's order.
      {{{"tsize", "0"}, {"blksize", "1468"}, {"windowsize", "4"}}, 1468, 2, {{"blksize", "1468"}, {"tsize", "4242"}}},
      {{{"timeout", "1"}, {"tsize", "0"}, {"blksize", "8"}},
       8,
       1,
       {{"blksize", "8"}, {"tsize", "4242"}, {"timeout", "1"}}},
  };
  for (const auto& c : cases) {
    // The file size is 4242 for every row, which is why each accepted tsize reads "4242" whatever
    // was asked.
    TransferOptions options = evaluate_options(c.requested, 4242);
    // Names only the option that sorts first, so rows with several options are labelled by
    // blksize. An empty map has no first element to read, hence the fixed text.
    std::string label = c.requested.empty() ? "(none)" : c.requested.begin()->first + "=" + c.requested.begin()->second;
    EXPECT_EQ(options.block_size, c.block_size) << label;
    EXPECT_EQ(options.timeout.count(), c.timeout) << label;
    EXPECT_EQ(options.accepted, c.accepted) << label;
  }
}

TEST(PacketBytes, OackDataAndError) {
  EXPECT_EQ(build_oack({{"blksize", "1468"}, {"tsize", "1024"}, {"timeout", "5"}}),
            "\0\6blksize\0001468\0tsize\0001024\0timeout\0005\0"s);

  // The four dots hold the place of the header; the payload after them must come through
  // unchanged.
  std::string packet = "....payload";
  write_data_header(packet.data(), 65535);
  EXPECT_EQ(packet, "\0\3\xFF\xFFpayload"s);
  // Two different bytes, so a write and a read that disagree on byte order would give 0x0201 here.
  write_data_header(packet.data(), 0x0102);
  EXPECT_EQ(read_u16(packet, 2), 0x0102);

  EXPECT_EQ(build_error(1, "File not found"), "\0\5\0\1File not found\0"s);
  EXPECT_EQ(build_error(4, "Only read requests are supported"), "\0\5\0\4Only read requests are supported\0"s);
  // The accented letter takes two bytes and the currency sign three, yet each becomes a single
  // "?", so replacement goes by character and not by byte.
  EXPECT_EQ(build_error(0, "Caf\xC3\xA9 \xE2\x82\xAC!"), "\0\5\0\0Caf? ?!\0"s);
}

}  // namespace
}  // namespace tarnbeck::tftp
