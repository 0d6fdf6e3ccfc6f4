#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// TFTP packets as bytes (RFC 1350, options of RFC 2347-2349). Numbers are 16-bit big-endian;
// texts end with one zero byte. Pure functions: no sockets, no files.
namespace tarnbeck::tftp {

enum Opcode : std::uint16_t { rrq = 1, wrq = 2, data = 3, ack = 4, error = 5, oack = 6 };

inline constexpr std::size_t header_size = 4;  // opcode and block number, or opcode and error code
inline constexpr std::size_t default_block_size = 512;
inline constexpr std::size_t min_block_size = 8;
// The largest block that fits an Ethernet frame of 1500 bytes after the IP, UDP and TFTP headers.
inline constexpr std::size_t max_block_size = 1468;
inline constexpr std::chrono::seconds default_timeout{2};
inline constexpr std::chrono::seconds min_timeout{1};
inline constexpr std::chrono::seconds max_timeout{5};

struct ReadRequest {
  std::string filename;                        // UTF-8, invalid bytes replaced by U+FFFD
  std::string mode;                            // lower case
  std::map<std::string, std::string> options;  // lower-case names; a repeated name keeps its last value
};

// Parses a whole RRQ datagram (opcode included). Fails with "Malformed RRQ" when the mode is
// missing or not zero-terminated, or is not ASCII.
ReadRequest parse_rrq(std::string_view datagram);

// The options a transfer runs with and the ones echoed to the client, in OACK order.
struct TransferOptions {
  std::size_t block_size = default_block_size;
  std::chrono::seconds timeout = default_timeout;
  std::vector<std::pair<std::string, std::string>> accepted;
  // A block size below the smallest one was asked for: the server may never send larger
  // blocks than asked, so the request is refused.
  bool block_size_refused = false;
};

// blksize is a whole number lowered to the largest block size (one below the smallest refuses
// the request), timeout a whole number clamped to its range, other values of either are
// ignored; tsize is answered with the file's size whatever the client sent; every other option
// is ignored.
TransferOptions evaluate_options(const std::map<std::string, std::string>& requested, std::uintmax_t file_size);

std::uint16_t read_u16(std::string_view bytes, std::size_t offset);
void write_u16(char* out, std::uint16_t value);

std::string build_oack(const std::vector<std::pair<std::string, std::string>>& accepted);

// Writes the DATA header for a block into the first header_size bytes of a packet buffer;
// the block's bytes follow it, so one buffer serves a whole transfer.
void write_data_header(char* packet, std::uint16_t block);

// The message is sent as ASCII: each non-ASCII character becomes "?".
std::string build_error(std::uint16_t code, std::string_view message);

}  // namespace tarnbeck::tftp
