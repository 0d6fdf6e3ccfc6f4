// Input: one mode byte, then the archive. Mode byte with bit 0 set: the rest is a .tar.gz as
// it would be downloaded. Bit 0 clear: the rest is a plain tar; every block that carries the
// ustar magic gets a correct checksum and the whole is gzip-compressed here (as two gzip
// members when bit 1 is set), so that mutations reach the tar reader instead of failing the
// checksum or the deflate stream.
// The archive is extracted into a folder three levels down a scratch folder. Checked: the only
// failures are errors of the archive or the file system; nothing appears outside the
// extraction folder; inside it there are only regular files and folders (links become copies)
// with the permission bits the extractor promises; and it can be removed again.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "archive/tar_extract.h"
#include "fuzz_support.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t block_size = 512;

void fix_checksums(std::string& tar) {
  for (std::size_t at = 0; at + block_size <= tar.size(); at += block_size) {
    char* header = tar.data() + at;
    if (std::memcmp(header + 257, "ustar", 5) != 0) continue;
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < block_size; ++i) sum += static_cast<unsigned char>(header[i]);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum & 0777777);
    std::memcpy(header + 148, field, 7);
  }
}

std::string gzip_member(const std::string& bytes) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string archive_of(const std::uint8_t* data, std::size_t size) {
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) return rest;
  fix_checksums(rest);
  if (!(data[0] & 2)) return gzip_member(rest);
  std::size_t half = rest.size() / 2;
  return gzip_member(rest.substr(0, half)) + gzip_member(rest.substr(half));
}

const fs::path& scratch() {
  static fuzz::ScratchFolder folder;
  return folder.path();
}

bool is_expected_failure(const std::runtime_error& failure) {
  if (dynamic_cast<const fs::filesystem_error*>(&failure)) return true;
  std::string message = failure.what();
  return message.rfind("The archive", 0) == 0 || message.rfind("Could not", 0) == 0;
}

void check_result(const fs::path& folder) {
  fs::path inside = folder.lexically_relative(scratch());
  for (const auto& entry : fs::recursive_directory_iterator(scratch())) {
    fs::path relative = entry.path().lexically_relative(scratch());
    fs::file_status status = entry.symlink_status();
    auto below = relative.lexically_relative(inside);
    bool in_folder = !below.empty() && *below.begin() != ".." && below != ".";
    if (!in_folder) {
      // Only the archive and the folders leading to the extraction folder.
      FUZZ_REQUIRE(relative == "archive.tar.gz" || relative == "box" || relative == "box/inner" || relative == inside);
      continue;
    }
    FUZZ_REQUIRE(fs::is_regular_file(status) || fs::is_directory(status));
    fs::perms perms = status.permissions();
    auto has = [&](fs::perms bits) { return (perms & bits) != fs::perms::none; };
    FUZZ_REQUIRE(!has(fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit));
    FUZZ_REQUIRE(!has(fs::perms::group_write | fs::perms::others_write));
    FUZZ_REQUIRE(has(fs::perms::owner_read) && has(fs::perms::owner_write));
    if (fs::is_directory(status)) FUZZ_REQUIRE(has(fs::perms::owner_exec));
  }
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  if (size == 0) return 0;
  const fs::path archive = scratch() / "archive.tar.gz";
  const fs::path folder = scratch() / "box" / "inner" / "out";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    std::string bytes = archive_of(data, size);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_REQUIRE(out.good());
  }
  try {
    extract_tar_gz(archive, folder);
  } catch (const std::runtime_error& failure) {
    FUZZ_REQUIRE(is_expected_failure(failure));
  }
  check_result(folder);
  std::error_code error;
  fs::remove_all(scratch() / "box", error);
  FUZZ_REQUIRE(!error);
  fs::remove(archive);
  return 0;
}
