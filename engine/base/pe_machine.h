#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnbeck {

// The machine field of a PE/EFI program's file header (0x8664 x64, 0xAA64 ARM64, 0x014C x86);
// nothing for a file that is not a PE program or cannot be read.
std::optional<std::uint16_t> pe_machine(const std::filesystem::path& file);

// "x64", "arm64", "x86" for those machines; "" for any other.
std::string pe_machine_architecture(std::uint16_t machine);

}  // namespace tarnbeck
