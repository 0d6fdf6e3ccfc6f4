#pragma once

#include <ctime>
#include <filesystem>
#include <string_view>

namespace tarnbeck::desktop {

// Appends the bytes to the file in one write, creating the file when missing; false when the
// file cannot be opened or written. Concurrent appends from threads or processes do not mix.
bool append_file(const std::filesystem::path& file, std::string_view bytes);

// The local calendar time now.
std::tm local_time_now();

}  // namespace tarnbeck::desktop
