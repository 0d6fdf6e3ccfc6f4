/*
 * Walks a tar archive strictly forward through the gzip stream, since nothing here can seek back.
 * A call to next passes over what the previous member left unread, then reads headers until one
 * describes a member, folding the extension headers before it into that member's name, link target
 * and size. It records the data length and padding in data_left_ and padding_left_; read_data uses
 * up the first, and the following next call clears both. Calling read_data is therefore optional,
 * and it delivers data only after a successful next. Both skip and read_data reuse buffer_ as
 * scratch space.
 */
#include "archive/tar_reader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tarnbeck {
namespace {

constexpr std::size_t block_size = 512;
constexpr std::size_t piece_size = 64 * 1024;
constexpr std::uint64_t max_extension_size = 1 << 20;  // long names and pax records
constexpr int max_extensions_per_member = 16;

[[noreturn]] void damaged(const std::string& what) { throw std::runtime_error("The archive is damaged: " + what); }

// Gives the bytes from the end of the data to the next block boundary: 700 bytes need 324, while
// 1024 need 0 because of the outer modulo.
std::uint64_t padding_of(std::uint64_t size) { return (block_size - size % block_size) % block_size; }

// A NUL-terminated text field of fixed width.
std::string field_text(const char* field, std::size_t width) {
  return std::string(field, static_cast<std::size_t>(std::find(field, field + width, '\0') - field));
}

// Octal digits with optional leading spaces, ended by a space, a NUL or the field's end; or
// GNU base-256 when the first byte has its high bit set.
std::uint64_t field_number(const char* field, std::size_t width, const char* name) {
  auto bytes = reinterpret_cast<const unsigned char*>(field);
  std::uint64_t value = 0;
  if (bytes[0] & 0x80) {
    // The first byte may hold the marker bit alone; 0xff, for example, would start a negative
    // number.
    if (bytes[0] != 0x80) damaged(std::string("negative or oversized ") + name);
    for (std::size_t i = 1; i < width; ++i) {
      // Testing before the shift keeps the result below 2^63. The octal branch has the same bound,
      // so adding padding to a size cannot overflow.
      if (value >> 55) damaged(std::string("oversized ") + name);
      value = (value << 8) | bytes[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < width && bytes[i] == ' ') ++i;
  for (; i < width && bytes[i] >= '0' && bytes[i] <= '7'; ++i) {
    if (value >> 60) damaged(std::string("oversized ") + name);
    value = value * 8 + (bytes[i] - '0');
  }
  // A blank field passes and yields 0; "0000644" followed by a NUL yields 420.
  if (i < width && bytes[i] != ' ' && bytes[i] != '\0') damaged(std::string("bad ") + name + " field");
  return value;
}

// The stored sum was computed with its own eight bytes taken as spaces, so they are replaced by
// spaces here too. Some old tar programs summed signed chars, which differs once a byte exceeds
// 127, so either sum is accepted.
void check_checksum(const char* header) {
  std::uint64_t stored = field_number(header + 148, 8, "checksum");
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < block_size; ++i) {
    bool in_field = i >= 148 && i < 156;
    unsigned char byte = in_field ? ' ' : static_cast<unsigned char>(header[i]);
    unsigned_sum += byte;
    signed_sum += in_field ? ' ' : static_cast<signed char>(header[i]);
  }
  if (stored != unsigned_sum && static_cast<std::int64_t>(stored) != signed_sum) damaged("header checksum mismatch");
}

bool all_zero(const char* block) {
  return std::all_of(block, block + block_size, [](char c) { return c == '\0'; });
}

TarMember::Kind kind_of(char type) {
  switch (type) {
    case '0':
    case '\0':
    case '7': return TarMember::Kind::file;
    case '1': return TarMember::Kind::hard_link;
    case '2': return TarMember::Kind::symbolic_link;
    case '3': return TarMember::Kind::character_device;
    case '4': return TarMember::Kind::block_device;
    case '5': return TarMember::Kind::directory;
    case '6': return TarMember::Kind::fifo;
    default: return TarMember::Kind::unsupported;
  }
}

// The has_ flags tell an absent record from one that is present with a zero or empty value, so a
// recorded size of 0 still overrides the header's.
struct PaxValues {
  std::string path, linkpath;
  bool has_path = false, has_linkpath = false, has_size = false;
  std::uint64_t size = 0;
};

std::uint64_t decimal(const std::string& text, const char* what) {
  // Eighteen digits always fit in 64 bits, so stoull cannot overflow, and the digit test rejects
  // the signs and leading blanks it would otherwise accept.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    damaged(std::string("bad ") + what + " in an extended header");
  return std::stoull(text);
}

// Records "<length> <key>=<value>\n"; the length counts the whole record.
void parse_pax(const std::string& data, PaxValues& values) {
  // For "12 path=abc\n", space is 2 and length is 12, so the record text is the 8 bytes from
  // offset 3, without the newline. A repeated key overwrites the earlier value, and other keys are
  // passed over.
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t space = data.find(' ', at);
    if (space == std::string::npos || space == at) damaged("bad extended header record");
    std::uint64_t length = decimal(data.substr(at, space - at), "record length");
    // The order matters: the first two tests prove that the index in the third is in range, and
    // the first also keeps the substr length below from wrapping under zero.
    if (length <= space - at + 1 || length > data.size() - at || data[at + length - 1] != '\n')
      damaged("bad extended header record length");
    std::string record = data.substr(space + 1, at + length - 1 - (space + 1));
    // The first '=' splits the record, so a value may itself contain '='.
    std::size_t equals = record.find('=');
    if (equals == std::string::npos) damaged("extended header record without '='");
    std::string key = record.substr(0, equals), value = record.substr(equals + 1);
    if (key == "path") {
      values.path = value;
      values.has_path = true;
    } else if (key == "linkpath") {
      values.linkpath = value;
      values.has_linkpath = true;
    } else if (key == "size") {
      values.size = decimal(value, "size");
      values.has_size = true;
    }
    at += length;
  }
}

// Unknown types count as carrying data, so that next can step over their contents and land on the
// following header.
bool carries_data(TarMember::Kind kind) {
  return kind == TarMember::Kind::file || kind == TarMember::Kind::unsupported;
}

}  // namespace

TarReader::TarReader(GzipStream& source) : source_(source), buffer_(piece_size) {}

void TarReader::read_exact(char* out, std::size_t size) {
  if (source_.read(out, size) != size) throw std::runtime_error("The archive is truncated");
}

// False at a clean end of the data before the block.
bool TarReader::read_block(char* block, bool end_allowed) {
  std::size_t got = source_.read(block, block_size);
  if (got == 0 && end_allowed) return false;
  // A partial block is an error in either mode, and so is an empty read when an extension header
  // still awaits its member.
  if (got != block_size) throw std::runtime_error("The archive is truncated");
  return true;
}

// Reads and discards, in pieces of at most 64 KiB, so even a huge member needs no more memory than
// buffer_.
void TarReader::skip(std::uint64_t size) {
  while (size > 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer_.size()));
    read_exact(buffer_.data(), piece);
    size -= piece;
  }
}

std::string TarReader::read_extension(std::uint64_t size) {
  // The limit is checked before the allocation, so a header cannot demand an enormous string.
  if (size > max_extension_size) damaged("oversized extended header");
  std::string data(static_cast<std::size_t>(size), '\0');
  read_exact(data.data(), data.size());
  skip(padding_of(size));
  return data;
}

bool TarReader::next(TarMember& member) {
  if (ended_) return false;
  // After a full read_data only the padding is left to skip here.
  skip(data_left_ + padding_left_);
  data_left_ = padding_left_ = 0;
  std::string long_name, long_link;
  PaxValues pax;
  char header[block_size];
  // Allows 16 extension headers plus the member's own, hence the "<=". Global headers and volume
  // labels count as well.
  for (int extensions = 0; extensions <= max_extensions_per_member; ++extensions) {
    // A zero block ends the archive; so does the end of the data between members.
    if (!read_block(header, extensions == 0) || all_zero(header)) {
      if (extensions > 0) throw std::runtime_error("The archive is truncated");
      ended_ = true;
      return false;
    }
    check_checksum(header);
    char type = header[156];
    std::uint64_t size = field_number(header + 124, 12, "size");
    if (type == 'L') {
      // The temporary string lives until the end of the full expression, so c_str() stays valid
      // while field_text copies up to the first NUL.
      long_name = field_text(read_extension(size).c_str(), size);
    } else if (type == 'K') {
      long_link = field_text(read_extension(size).c_str(), size);
    } else if (type == 'x') {
      parse_pax(read_extension(size), pax);
    } else if (type == 'g' || type == 'V') {
      skip(size + padding_of(size));  // global pax defaults and volume labels carry nothing we use
    } else {
      // Comparing six bytes includes the NUL. GNU headers have a space there and use the area at
      // 345 for other fields, so they must not be given a prefix.
      bool ustar = std::memcmp(header + 257, "ustar\0", 6) == 0;
      std::string name = field_text(header, 100);
      if (ustar && header[345] != '\0') name = field_text(header + 345, 155) + "/" + name;
      // A pax path beats a GNU long name, which beats the header's 100-byte field; link targets
      // follow the same order.
      member.name = pax.has_path ? pax.path : !long_name.empty() ? long_name : name;
      member.link_target = pax.has_linkpath     ? pax.linkpath
                           : !long_link.empty() ? long_link
                                                : field_text(header + 157, 100);
      member.type = type;
      member.kind = kind_of(type);
      if (member.kind == TarMember::Kind::file && type != '7' && !member.name.empty() && member.name.back() == '/')
        member.kind = TarMember::Kind::directory;  // pre-POSIX archives mark folders by a trailing slash
      member.mode = static_cast<std::uint32_t>(field_number(header + 100, 8, "mode") & 07777);
      member.size = pax.has_size ? pax.size : size;
      // Must come before data_left_ is set: a link or folder with a nonzero size field is followed
      // directly by the next header.
      if (!carries_data(member.kind)) member.size = 0;
      data_left_ = member.size;
      padding_left_ = padding_of(member.size);
      return true;
    }
  }
  damaged("too many extended headers for one member");
}

void TarReader::read_data(const std::function<void(const char*, std::size_t)>& sink) {
  while (data_left_ > 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, buffer_.size()));
    read_exact(buffer_.data(), piece);
    // Counted before the sink runs, so if the sink throws, data_left_ still matches the stream
    // position and next can carry on. The sink must copy what it wants to keep, as the next piece
    // overwrites the buffer.
    data_left_ -= piece;
    sink(buffer_.data(), piece);
  }
}

}  // namespace tarnbeck
