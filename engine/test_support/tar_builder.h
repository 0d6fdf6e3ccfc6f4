/*
 * Assembles a tar archive in a string. The public shorthands all end in member, which appends a
 * 512-byte header, the data and zero padding, so members appear in call order. tar adds the end
 * marker to a copy, which leaves the builder open for more members, and tar_gz compresses that
 * copy.
 */
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tarnbeck::testing {

// Writes tar archives byte by byte so that tests can craft any member, hostile ones included.
class TarBuilder {
 public:
  TarBuilder& file(const std::string& name, const std::string& data, unsigned mode = 0644) {
    return member(name, '0', data, "", mode);
  }
  TarBuilder& folder(const std::string& name, unsigned mode = 0755) { return member(name, '5', "", "", mode); }
  TarBuilder& symlink(const std::string& name, const std::string& target) { return member(name, '2', "", target); }
  TarBuilder& hard_link(const std::string& name, const std::string& target) { return member(name, '1', "", target); }
  TarBuilder& special(const std::string& name, char type) { return member(name, type, "", ""); }

  // A file whose name travels in a GNU long-name record.
  TarBuilder& long_name_file(const std::string& name, const std::string& data) {
    // The long name comes first, as the data of an 'L' member ending in a NUL, and applies to the
    // member after it. That one carries only the first 99 bytes in its header.
    member("././@LongLink", 'L', name + '\0', "", 0644);
    return member(name.substr(0, 99), '0', data, "", 0644);
  }

  // A file whose name travels in a pax extended header.
  TarBuilder& pax_file(const std::string& name, const std::string& data) {
    std::string record = " path=" + name + "\n";
    // A pax record starts with its own length, digits included, so the length is searched for. For
    // "abc" the rest is 10 bytes: 11 fails because two digits make 12, and 12 fits, giving "12
    // path=abc".
    std::size_t length = record.size() + 1;
    while (std::to_string(length).size() + record.size() != length) ++length;
    member("PaxHeaders/x", 'x', std::to_string(length) + record, "", 0644);
    return member("placeholder", '0', data, "", 0644);
  }

  // A header as given, with a correct checksum, followed by the data and its padding.
  TarBuilder& member(const std::string& name, char type, const std::string& data, const std::string& link,
                     unsigned mode = 0644) {
    char header[512] = {};
    // Longer names are cut at 100 bytes; a name of exactly 100 fills the field without a NUL.
    std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 100));
    std::snprintf(header + 100, 8, "%07o", mode);
    std::snprintf(header + 108, 8, "%07o", 0u);
    std::snprintf(header + 116, 8, "%07o", 0u);
    std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
    std::snprintf(header + 136, 12, "%011o", 0u);
    header[156] = type;
    std::memcpy(header + 157, link.data(), std::min<std::size_t>(link.size(), 100));
    std::memcpy(header + 257, "ustar", 6);
    std::memcpy(header + 263, "00", 2);
    // The checksum counts its own field as eight blanks, so this must follow every other field and
    // precede the sum.
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char byte : header) sum += byte;
    std::snprintf(header + 148, 8, "%06o", sum);
    bytes_.append(header, sizeof header);
    bytes_ += data;
    // Pads to a full block: 5 bytes get 507 zeros, while 0 or 512 bytes get none.
    bytes_.append((512 - data.size() % 512) % 512, '\0');
    return *this;
  }

  // Two zero blocks mark the end of a tar archive.
  std::string tar() const { return bytes_ + std::string(1024, '\0'); }
  std::string tar_gz() const { return gzip(tar()); }

  static std::string gzip(const std::string& bytes) {
    z_stream z{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // Tested after deflateEnd, so the stream's memory is released before a throw.
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
  }

 private:
  std::string bytes_;
};

}  // namespace tarnbeck::testing
