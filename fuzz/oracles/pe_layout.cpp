/*
 * Follows the headers from the offset stored at 0x3c to the optional header and returns its fifth
 * data directory entry as stored. Each size check stands before the reads that rely on it, which
 * is what lets the later field() results be dereferenced untested. The returned offset and size
 * are not compared with the file's size; that is left to the caller.
 */
#include "oracles/pe_layout.h"

namespace tarnbeck::oracle {
namespace {

// The little-endian field of `width` bytes at `at`, or nothing when the file ends before it.
std::optional<std::uint64_t> field(std::string_view file, std::uint64_t at, unsigned width) {
  // Subtracting after the first test cannot wrap, while at + width could for a huge offset.
  if (at > file.size() || file.size() - at < width) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= std::uint64_t(static_cast<unsigned char>(file[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::optional<SecurityDirectory> security_directory(std::string_view file) {
  if (file.size() < 64 || file.substr(0, 2) != "MZ") return std::nullopt;
  const std::uint64_t pe = *field(file, 0x3c, 4);
  auto signature = field(file, pe, 4);
  auto optional_size = field(file, pe + 20, 2);
  if (!signature || *signature != 0x00004550 || !optional_size) return std::nullopt;
  const std::uint64_t optional = pe + 24;
  if (optional > file.size() || file.size() - optional < *optional_size || *optional_size < 2) return std::nullopt;
  const std::uint64_t magic = *field(file, optional, 2);
  const std::uint64_t count_at = magic == 0x10b ? 92 : magic == 0x20b ? 108 : 0;
  if (count_at == 0 || *optional_size < count_at + 4) return std::nullopt;
  if (*field(file, optional + count_at, 4) <= 4) return SecurityDirectory{};
  // Steps over the four-byte count and four entries of eight bytes: 92 + 4 + 32 = 128 for magic
  // 0x10b, 144 for 0x20b.
  const std::uint64_t entry = count_at + 4 + 4 * 8;
  if (*optional_size < entry + 8) return std::nullopt;
  return SecurityDirectory{*field(file, optional + entry, 4), *field(file, optional + entry + 4, 4)};
}

}  // namespace tarnbeck::oracle
