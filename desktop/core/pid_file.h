#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnbeck::desktop {

// A process identifier as the PID file holds it: decimal digits (an optional sign allowed)
// around white space; found only when the value is greater than 0.
std::optional<long> parse_pid(std::string_view text);

std::optional<long> read_pid(const std::filesystem::path& file);

// Decimal digits without a line end, replacing the file; false when it cannot be written.
bool write_pid(const std::filesystem::path& file, long pid);

}  // namespace tarnbeck::desktop
