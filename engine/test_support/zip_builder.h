/*
 * Assembles a ZIP archive in a string from entries collected by file and folder. zip walks them
 * once, writing each local header and its data to the output while building the matching central
 * directory record on the side. It then appends the directory and the end record that tells
 * readers where the directory starts. Numbers go through put16 and put32.
 */
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnbeck::testing {

// Builds ZIP archives in memory for tests: stored or deflated entries, folders, and hooks to
// damage the result.
class ZipBuilder {
 public:
  ZipBuilder& file(const std::string& name, const std::string& data, bool deflate = true) {
    entries_.push_back({name, data, deflate});
    return *this;
  }
  // No slash is added: readers tell a folder by a name ending in one, so the caller must include
  // it.
  ZipBuilder& folder(const std::string& name) { return file(name, "", false); }

  std::string zip() const {
    std::string out, directory;
    for (const auto& entry : entries_) {
      std::string stored = entry.deflate ? raw_deflate(entry.data) : entry.data;
      // The checksum covers the data before compression, whichever method is used.
      std::uint32_t crc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size())));
      std::uint16_t method = entry.deflate ? 8 : 0;
      // Taken before the local header is written, because the directory record must point at that
      // header's first byte.
      std::size_t offset = out.size();
      put32(out, 0x04034b50);
      put16(out, 20);
      put16(out, 0);
      put16(out, method);
      put32(out, 0);
      put32(out, crc);
      // The stored size comes first, then the original size; the two are equal for an entry that
      // is not deflated.
      put32(out, static_cast<std::uint32_t>(stored.size()));
      put32(out, static_cast<std::uint32_t>(entry.data.size()));
      put16(out, static_cast<std::uint16_t>(entry.name.size()));
      put16(out, 0);
      out += entry.name + stored;

      put32(directory, 0x02014b50);
      put16(directory, 20);
      put16(directory, 20);
      put16(directory, 0);
      put16(directory, method);
      put32(directory, 0);
      put32(directory, crc);
      put32(directory, static_cast<std::uint32_t>(stored.size()));
      put32(directory, static_cast<std::uint32_t>(entry.data.size()));
      put16(directory, static_cast<std::uint16_t>(entry.name.size()));
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put32(directory, 0);
      put32(directory, static_cast<std::uint32_t>(offset));
      directory += entry.name;
    }
    // Taken before the directory is appended, so it equals the total length of the local headers
    // and data.
    std::size_t directory_offset = out.size();
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // Written twice, as the entries on this disk and in total, which agree in a single-part
    // archive. The field has 16 bits, so the count must stay below 65536.
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, static_cast<std::uint32_t>(directory_offset));
    put16(out, 0);
    return out;
  }

  static std::string raw_deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits give a bare deflate stream without zlib's header and trailer, as ZIP
    // method 8 needs.
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
    // With room for the worst case, one deflate call can finish the stream; the string is cut to
    // the real length afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

  // Low byte first, as ZIP requires on any machine: 0x0304 becomes the bytes 04 03.
  static void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
  }
  static void put32(std::string& out, std::uint32_t value) {
    // The low half goes first, so 0x04034b50 comes out as 50 4b 03 04.
    put16(out, static_cast<std::uint16_t>(value & 0xffff));
    put16(out, static_cast<std::uint16_t>(value >> 16));
  }

 private:
  struct Entry {
    std::string name, data;
    bool deflate;
  };
  std::vector<Entry> entries_;
};

}  // namespace tarnbeck::testing
