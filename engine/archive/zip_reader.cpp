/*
 * Parses a ZIP archive from a block of memory, starting at its end. The constructor finds the end
 * record, follows it to the central directory and turns each directory record into a ZipEntry.
 * Later, read takes such an entry, uses its local header just to find where the data begins, and
 * sends the data to the sink, either directly or through a one-shot Inflater. Sizes, method and
 * CRC-32 come from the central directory. Both stages put each offset and length through fits
 * before using them.
 */
#include "archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tarnbeck {
namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t max_comment_size = 0xffff;
constexpr std::size_t piece_size = 64 * 1024;
constexpr std::uint16_t flag_encrypted = 0x0001;
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflate = 8;

[[noreturn]] void damaged(const std::string& what) { throw std::runtime_error("The archive is damaged: " + what); }

[[noreturn]] void unsupported(const std::string& what) {
  throw std::runtime_error("The archive uses an unsupported feature: " + what);
}

// Little-endian fields; callers have checked that the bytes are there.
std::uint16_t u16(std::string_view bytes, std::size_t at) {
  auto b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t u32(std::string_view bytes, std::size_t at) {
  auto b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  // Each byte is widened before shifting, because shifting a promoted int left by 24 could reach
  // its sign bit.
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// True when [offset, offset + length) lies inside [0, limit).
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) {
  // Subtracting after the first test avoids computing offset + length, which could wrap around.
  return offset <= limit && length <= limit - offset;
}

// The end-of-central-directory record: the last signature from the end whose comment fits.
std::size_t find_end_record(std::string_view archive) {
  if (archive.size() < end_record_size) throw std::runtime_error("The archive is not a ZIP archive: too short");
  std::size_t last = archive.size() - end_record_size;
  // A comment is at most 65535 bytes long, so the search need not go back further than that from
  // the last possible position.
  std::size_t first = last > max_comment_size ? last - max_comment_size : 0;
  // Testing before decrementing visits last down to first inclusive, and ends properly even when
  // first is 0 and the index is unsigned.
  for (std::size_t at = last + 1; at-- > first;) {
    if (u32(archive, at) == end_signature && fits(at + end_record_size, u16(archive, at + 20), archive.size()))
      return at;
  }
  throw std::runtime_error("The archive is not a ZIP archive: no end of central directory");
}

// Owns one zlib stream for a single run; nothing resets it, so each entry needs a new object.
// Copying is disabled because two objects would both end the same zlib state.
class Inflater {
 public:
  Inflater() {
    // Negative window bits select raw deflate, since ZIP entries carry no zlib header or trailer.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK)
      throw std::runtime_error("The archive cannot be decompressed: zlib failed to start");
  }
  ~Inflater() { inflateEnd(&z_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates exactly `expected` bytes from the raw deflate data.
  void run(std::string_view input, std::uint64_t expected, const std::function<void(const char*, std::size_t)>& sink) {
    std::vector<unsigned char> out(piece_size);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    // Entries built by the constructor have a compressed size below 0xffffffff, so the narrowing
    // loses nothing.
    z_.avail_in = static_cast<uInt>(input.size());
    std::uint64_t produced = 0;
    for (;;) {
      z_.next_out = out.data();
      z_.avail_out = static_cast<uInt>(out.size());
      int result = inflate(&z_, Z_NO_FLUSH);
      std::size_t got = out.size() - z_.avail_out;
      // Since produced never exceeds expected, the subtraction cannot wrap. Checking before the
      // sink call means the sink never gets more than the recorded size: with 3 expected and 23
      // inflated, it gets nothing.
      if (got > expected - produced) damaged("an entry holds more data than its recorded size");
      produced += got;
      if (got > 0) sink(reinterpret_cast<const char*>(out.data()), got);
      if (result == Z_STREAM_END) break;
      // Each call has a whole empty output piece, so no progress means the input ran out.
      if (result == Z_BUF_ERROR) damaged("an entry's compressed data is truncated");
      if (result != Z_OK)
        damaged(std::string("an entry is not valid deflate data: ") + (z_.msg ? z_.msg : "zlib error"));
    }
    if (produced != expected) damaged("an entry holds less data than its recorded size");
  }

 private:
  z_stream z_{};
};

}  // namespace

// Keeps a view, not a copy, so the archive's bytes must outlive the reader.
ZipReader::ZipReader(std::string_view archive) : archive_(archive) {
  std::size_t end = find_end_record(archive);
  if (u16(archive, end + 4) != 0 || u16(archive, end + 6) != 0) unsupported("multiple disks");
  std::uint16_t count = u16(archive, end + 10);
  std::uint32_t directory_size = u32(archive, end + 12);
  std::uint32_t directory_offset = u32(archive, end + 16);
  // All-ones values mark fields whose real value is in a ZIP64 record. This comes before the range
  // check, which would otherwise report such an offset as damage.
  if (count == 0xffff || directory_size == 0xffffffff || directory_offset == 0xffffffff) unsupported("ZIP64");
  if (u16(archive, end + 8) != count) damaged("inconsistent entry counts");
  // The limit is the end record's position rather than the archive size, so the directory cannot
  // overlap that record.
  if (!fits(directory_offset, directory_size, end)) damaged("central directory outside the archive");

  std::size_t at = directory_offset;
  const std::size_t directory_end = std::size_t{directory_offset} + directory_size;
  entries_.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    // The fixed part must fit before its three length fields are read; the whole record is checked
    // again once they are known.
    if (!fits(at, central_header_size, directory_end)) damaged("truncated central directory");
    if (u32(archive, at) != central_signature) damaged("bad central directory header");
    std::uint16_t name_length = u16(archive, at + 28);
    std::size_t record = central_header_size + name_length + u16(archive, at + 30) + u16(archive, at + 32);
    if (!fits(at, record, directory_end)) damaged("truncated central directory");
    ZipEntry entry;
    entry.flags = u16(archive, at + 8);
    entry.method = u16(archive, at + 10);
    entry.crc32 = u32(archive, at + 16);
    entry.compressed_size = u32(archive, at + 20);
    entry.size = u32(archive, at + 24);
    entry.local_header_offset = u32(archive, at + 42);
    if (entry.compressed_size == 0xffffffff || entry.size == 0xffffffff || entry.local_header_offset == 0xffffffff)
      unsupported("ZIP64");
    if (u16(archive, at + 34) != 0) unsupported("multiple disks");
    // Local headers have to end before the directory starts: with the directory at 40, an offset
    // of 20 fails because 20 + 30 is 50.
    if (!fits(entry.local_header_offset, local_header_size, directory_offset)) damaged("entry outside the archive");
    entry.name.assign(archive.substr(at + central_header_size, name_length));
    // Code treating the name as a C string would see just the part before the NUL.
    if (entry.name.find('\0') != std::string::npos) damaged("an entry name holds a NUL character");
    entry.directory = !entry.name.empty() && entry.name.back() == '/';
    entries_.push_back(std::move(entry));
    at += record;
  }
}

void ZipReader::read(const ZipEntry& entry, const std::function<void(const char*, std::size_t)>& sink) const {
  if (entry.flags & flag_encrypted) unsupported("encryption (" + entry.name + ")");
  if (entry.method != method_stored && entry.method != method_deflate)
    unsupported("compression method " + std::to_string(entry.method) + " (" + entry.name + ")");
  std::uint64_t header = entry.local_header_offset;
  if (!fits(header, local_header_size, archive_.size())) damaged("entry outside the archive");
  if (u32(archive_, header) != local_signature) damaged("bad local header for " + entry.name);
  // The local header has its own name and extra lengths, which may differ from the directory's, so
  // the data start must be computed from these. A five-letter name and no extra field give 30 + 5
  // = 35.
  std::uint64_t data = header + local_header_size + u16(archive_, header + 26) + u16(archive_, header + 28);
  if (!fits(data, entry.compressed_size, archive_.size())) damaged("data of " + entry.name + " outside the archive");
  std::string_view input = archive_.substr(data, entry.compressed_size);

  uLong crc = crc32(0, nullptr, 0);
  // Both methods deliver through this wrapper, so the checksum covers exactly the bytes the sink
  // receives.
  auto checked_sink = [&](const char* bytes, std::size_t size) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(size));
    sink(bytes, size);
  };
  if (entry.method == method_stored) {
    // Stored data is its own output, so the two sizes must agree; the deflate path makes the
    // matching check while inflating.
    if (entry.compressed_size != entry.size) damaged("stored entry " + entry.name + " with two sizes");
    for (std::size_t at = 0; at < input.size(); at += piece_size)
      checked_sink(input.data() + at, std::min(piece_size, input.size() - at));
  } else {
    Inflater().run(input, entry.size, checked_sink);
  }
  // The sum is known only after the sink has had all the data, so a caller should rely on that
  // data only once read has returned without throwing.
  if (crc != entry.crc32) damaged("CRC-32 mismatch in " + entry.name);
}

}  // namespace tarnbeck
