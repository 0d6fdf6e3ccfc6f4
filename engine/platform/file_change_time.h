#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace tarnbeck::platform {

// When the system last recorded any change to the file: its content, its size, its name or its
// times. Unlike the modification time, no program can set it back, so a copy that keeps the
// source's modification time still moves it. Nothing when the file cannot be examined.
std::optional<std::chrono::system_clock::time_point> file_change_time(const std::filesystem::path& file);

}  // namespace tarnbeck::platform
