/*
 * Reads the target machine out of a PE program's headers and names its architecture. pe_machine
 * follows the offset in the DOS header to the PE signature and returns nothing as soon as a read
 * or check fails.
 */
#include "base/pe_machine.h"

#include <fstream>

namespace tarnbeck {
namespace {

// Starts at the last byte, the most significant: 64 86 gives 0x8664.
std::uint32_t little_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

std::optional<std::uint16_t> pe_machine(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char dos[64];
  if (!in.read(reinterpret_cast<char*>(dos), sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  // The four bytes at 0x3C hold the PE header's offset, accepted up to 1 MiB.
  const std::uint32_t header = little_endian(dos + 0x3C, 4);
  unsigned char pe[6];
  if (header > (1u << 20) || !in.seekg(header) || !in.read(reinterpret_cast<char*>(pe), sizeof pe)) return std::nullopt;
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return std::nullopt;
  return static_cast<std::uint16_t>(little_endian(pe + 4, 2));
}

std::string pe_machine_architecture(std::uint16_t machine) {
  switch (machine) {
    case 0x8664: return "x64";
    case 0xAA64: return "arm64";
    case 0x014C: return "x86";
  }
  return "";
}

}  // namespace tarnbeck
