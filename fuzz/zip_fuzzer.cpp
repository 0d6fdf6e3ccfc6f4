// Input: a ZIP archive. The reader lists it and reads every entry. Checked: the only failures
// are archive errors; an entry that reads without error yields exactly its recorded size with
// its recorded CRC-32; every offset the reader reports lies inside the input. ASan sees the
// input at its exact size, so any read past it is reported.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/zip_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  std::string_view archive(reinterpret_cast<const char*>(data), size);
  try {
    ZipReader reader(archive);
    for (const auto& entry : reader.entries()) {
      FUZZ_REQUIRE(entry.local_header_offset < size);
      FUZZ_REQUIRE(entry.directory == (!entry.name.empty() && entry.name.back() == '/'));
      std::uint64_t produced = 0;
      uLong crc = crc32(0, nullptr, 0);
      try {
        reader.read(entry, [&](const char* bytes, std::size_t length) {
          produced += length;
          FUZZ_REQUIRE(produced <= entry.size);
          crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(length));
        });
      } catch (const std::runtime_error& failure) {
        FUZZ_REQUIRE(std::string(failure.what()).rfind("The archive", 0) == 0);
        continue;
      }
      FUZZ_REQUIRE(produced == entry.size);
      FUZZ_REQUIRE(crc == entry.crc32);
    }
  } catch (const std::runtime_error& failure) {
    FUZZ_REQUIRE(std::string(failure.what()).rfind("The archive", 0) == 0);
  }
  return 0;
}
