/*
 * Turns a read request into a file name, mode and option map, picks transfer settings from such a
 * map, and writes the reply packets. The options from parse_rrq have the form evaluate_options
 * takes, and build_oack writes its accepted list in the order given. No state is kept between
 * calls. The 16-bit helpers check no bounds, so callers must supply the room.
 */
#include "netboot/tftp_packet.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "base/text.h"
#include "base/utf8.h"

namespace tarnbeck::tftp {
namespace {

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_only(std::string_view bytes) {
  std::string out;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) < 0x80) out += c;
  return out;
}

// The piece after the last zero is added even when it is empty: "a", zero, "octet", zero gives
// "a", "octet" and "". That third piece is how parse_rrq knows the mode was terminated. The pieces
// are views into the caller's bytes.
std::vector<std::string_view> split_at_zero(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) {
      pieces.push_back(bytes.substr(start));
      return pieces;
    }
    pieces.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
}

// A whole number with optional sign and surrounding spaces; huge values saturate, which the
// clamping below turns into the nearest limit.
std::optional<long long> whole_number(std::string_view text) {
  std::string trimmed = trim(text);
  // A view into trimmed, which therefore has to stay a named local for as long as digits is read.
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  constexpr long long limit = 1'000'000'000'000LL;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capping at every digit keeps the product at or below ten times the limit plus 9, so it
    // cannot overflow. The loop still runs on after the cap, so a later non-digit rejects the
    // text.
    value = std::min(limit, value * 10 + (c - '0'));
  }
  return negative ? -value : value;
}

void append_text(std::string& packet, std::string_view text) {
  packet.append(text);
  packet += '\0';
}

std::string packet_start(std::uint16_t opcode) {
  std::string packet(2, '\0');
  write_u16(packet.data(), opcode);
  return packet;
}

}  // namespace

ReadRequest parse_rrq(std::string_view datagram) {
  // The min keeps substr from throwing on a datagram shorter than the opcode; the empty rest gives
  // one piece and fails the check below.
  std::vector<std::string_view> pieces = split_at_zero(datagram.substr(std::min<std::size_t>(2, datagram.size())));
  if (pieces.size() < 3 || !is_ascii(pieces[1])) throw std::runtime_error("Malformed RRQ");
  ReadRequest request;
  request.filename = valid_utf8(pieces[0]);
  request.mode = to_lower_ascii(pieces[1]);
  // A last name with no zero after it has no partner and is dropped, while a last value counts
  // even without its closing zero.
  for (std::size_t i = 2; i + 1 < pieces.size() && !pieces[i].empty(); i += 2)
    request.options[to_lower_ascii(ascii_only(pieces[i]))] = ascii_only(pieces[i + 1]);
  return request;
}

TransferOptions evaluate_options(const std::map<std::string, std::string>& requested, std::uintmax_t file_size) {
  TransferOptions options;
  if (auto found = requested.find("blksize"); found != requested.end()) {
    if (auto value = whole_number(found->second)) {
      options.block_size = static_cast<std::size_t>(std::clamp<long long>(*value, min_block_size, max_block_size));
      options.accepted.emplace_back("blksize", std::to_string(options.block_size));
    }
  }
  if (requested.count("tsize")) options.accepted.emplace_back("tsize", std::to_string(file_size));
  if (auto found = requested.find("timeout"); found != requested.end()) {
    if (auto value = whole_number(found->second)) {
      // "30" becomes 5, and the clamped value is what gets echoed, so the client learns the
      // timeout really used.
      options.timeout = std::chrono::seconds(std::clamp<long long>(*value, min_timeout.count(), max_timeout.count()));
      options.accepted.emplace_back("timeout", std::to_string(options.timeout.count()));
    }
  }
  return options;
}

std::uint16_t read_u16(std::string_view bytes, std::size_t offset) {
  // Without the unsigned casts, a byte such as 0xFF could be sign-extended where char is signed
  // and overwrite the high byte.
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[offset]) << 8) |
                                    static_cast<unsigned char>(bytes[offset + 1]));
}

void write_u16(char* out, std::uint16_t value) {
  out[0] = static_cast<char>(value >> 8);
  out[1] = static_cast<char>(value & 0xFF);
}

std::string build_oack(const std::vector<std::pair<std::string, std::string>>& accepted) {
  std::string packet = packet_start(oack);
  for (const auto& [name, value] : accepted) {
    append_text(packet, name);
    append_text(packet, value);
  }
  return packet;
}

void write_data_header(char* packet, std::uint16_t block) {
  write_u16(packet, data);
  write_u16(packet + 2, block);
}

std::string build_error(std::uint16_t code, std::string_view message) {
  std::string packet = packet_start(error);
  // Makes room for the error code; write_u16 stores into existing bytes and does not grow the
  // string.
  packet.resize(header_size);
  write_u16(packet.data() + 2, code);
  packet += ascii_with_replacement(message);
  packet += '\0';
  return packet;
}

}  // namespace tarnbeck::tftp
