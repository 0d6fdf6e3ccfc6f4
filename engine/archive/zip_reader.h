#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnbeck {

struct ZipEntry {
  std::string name;          // as stored, "/" separators
  bool directory = false;    // the name ends with "/"
  std::uint16_t flags = 0;   // general purpose bit flags
  std::uint16_t method = 0;  // 0 stored, 8 deflate
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint64_t local_header_offset = 0;
};

// Reads a ZIP archive held in memory: the central directory when constructed, an entry's data
// on request. Stored and deflate entries; no encryption, no ZIP64, no multi-disk archives.
// Every length and offset is checked against the archive before it is read, and an entry's
// data is checked against its recorded size and CRC-32. A damaged archive fails with an error
// beginning "The archive".
class ZipReader {
 public:
  explicit ZipReader(std::string_view archive);

  // Entries in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Passes the entry's decompressed data on in pieces.
  void read(const ZipEntry& entry, const std::function<void(const char*, std::size_t)>& sink) const;

 private:
  std::string_view archive_;
  std::vector<ZipEntry> entries_;
};

}  // namespace tarnbeck
