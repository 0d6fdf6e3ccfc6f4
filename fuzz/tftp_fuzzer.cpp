// Input: one datagram as it reaches the TFTP port (opcode included).
// Checks that a read request either fails as "Malformed RRQ" or gives texts that are valid
// UTF-8 (name) and ASCII (mode, options), that the options a transfer runs with stay within
// their limits, and that the OACK and ERROR packets built from the request read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "base/utf8.h"
#include "http/url.h"
#include "netboot/tftp_packet.h"

namespace tarnbeck {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool has_upper_case(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool has_zero(std::string_view text) { return text.find('\0') != std::string_view::npos; }

void check_request(std::string_view datagram, const tftp::ReadRequest& request) {
  FUZZ_REQUIRE(valid_utf8(request.filename) == request.filename);
  FUZZ_REQUIRE(!has_zero(request.filename));
  // A name that is valid UTF-8 already is kept as sent.
  std::string_view sent = datagram.substr(std::min<std::size_t>(2, datagram.size()));
  sent = sent.substr(0, sent.find('\0'));
  if (valid_utf8(sent) == sent) FUZZ_REQUIRE(request.filename == sent);
  FUZZ_REQUIRE(is_ascii(request.mode) && !has_upper_case(request.mode) && !has_zero(request.mode));
  for (const auto& [name, value] : request.options) {
    FUZZ_REQUIRE(is_ascii(name) && !has_upper_case(name) && !has_zero(name));
    FUZZ_REQUIRE(is_ascii(value) && !has_zero(value));
  }
}

// The accepted options, read back from an OACK packet.
std::vector<std::pair<std::string, std::string>> read_oack(const std::string& packet) {
  FUZZ_REQUIRE(packet.size() >= 2 && tftp::read_u16(packet, 0) == tftp::oack);
  FUZZ_REQUIRE(packet.size() == 2 || packet.back() == '\0');
  std::vector<std::string> texts;
  for (std::size_t at = 2; at < packet.size();) {
    std::size_t end = packet.find('\0', at);
    texts.push_back(packet.substr(at, end - at));
    at = end + 1;
  }
  FUZZ_REQUIRE(texts.size() % 2 == 0);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t i = 0; i < texts.size(); i += 2) pairs.emplace_back(texts[i], texts[i + 1]);
  return pairs;
}

void check_options(const std::map<std::string, std::string>& requested, std::uintmax_t file_size) {
  tftp::TransferOptions options = tftp::evaluate_options(requested, file_size);
  if (options.block_size_refused) {
    // A block size below the minimum refuses the whole request: nothing is accepted.
    FUZZ_REQUIRE(requested.count("blksize") == 1);
    FUZZ_REQUIRE(options.accepted.empty());
    return;
  }
  FUZZ_REQUIRE(options.block_size >= tftp::min_block_size && options.block_size <= tftp::max_block_size);
  FUZZ_REQUIRE(options.timeout >= tftp::min_timeout && options.timeout <= tftp::max_timeout);

  // Accepted options come in the order blksize, tsize, timeout, each at most once, and echo
  // the values the transfer runs with.
  static const std::vector<std::string> order = {"blksize", "tsize", "timeout"};
  std::size_t next = 0;
  bool block_size_accepted = false, timeout_accepted = false;
  for (const auto& [name, value] : options.accepted) {
    auto at = std::find(order.begin() + static_cast<std::ptrdiff_t>(next), order.end(), name);
    FUZZ_REQUIRE(at != order.end());
    next = static_cast<std::size_t>(at - order.begin()) + 1;
    FUZZ_REQUIRE(requested.count(name));
    if (name == "blksize") {
      block_size_accepted = true;
      FUZZ_REQUIRE(value == std::to_string(options.block_size));
    } else if (name == "tsize") {
      FUZZ_REQUIRE(value == std::to_string(file_size));
    } else {
      timeout_accepted = true;
      FUZZ_REQUIRE(value == std::to_string(options.timeout.count()));
    }
  }
  FUZZ_REQUIRE(block_size_accepted || options.block_size == tftp::default_block_size);
  FUZZ_REQUIRE(timeout_accepted || options.timeout == tftp::default_timeout);
  bool tsize_accepted = std::any_of(options.accepted.begin(), options.accepted.end(),
                                    [](const auto& option) { return option.first == "tsize"; });
  FUZZ_REQUIRE(tsize_accepted == (requested.count("tsize") == 1));
  FUZZ_REQUIRE(read_oack(tftp::build_oack(options.accepted)) == options.accepted);
}

void check_error_packet(std::uint16_t code, const std::string& message) {
  std::string packet = tftp::build_error(code, message);
  FUZZ_REQUIRE(packet.size() >= tftp::header_size + 1);
  FUZZ_REQUIRE(tftp::read_u16(packet, 0) == tftp::error && tftp::read_u16(packet, 2) == code);
  std::string_view text = std::string_view(packet).substr(tftp::header_size);
  FUZZ_REQUIRE(text.back() == '\0' && text.find('\0') == text.size() - 1);
  FUZZ_REQUIRE(is_ascii(text));
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  std::string_view datagram(reinterpret_cast<const char*>(data), size);
  tftp::ReadRequest request;
  try {
    request = tftp::parse_rrq(datagram);
  } catch (const std::runtime_error& e) {
    FUZZ_REQUIRE(std::string(e.what()) == "Malformed RRQ");
    return 0;
  }
  check_request(datagram, request);
  for (std::uintmax_t file_size : {std::uintmax_t{0}, std::uintmax_t{1024}, std::uintmax_t{1} << 40})
    check_options(request.options, file_size);
  check_error_packet(size > 3 ? tftp::read_u16(datagram, 2) : 0, request.filename);
  return 0;
}
