#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace tarnbeck::log {

enum class Level { info, warning, error };

const char* level_name(Level level);

// Formats one record: "2025-03-01 14:05:09,123 [INFO] message".
std::string format_record(Level level, const std::string& message);

// Attaches the log file (appended, folder created) beside standard output.
void open_log_file(const std::filesystem::path& file);

// Extra sink for tests; receives every record after formatting. Empty function removes it.
void set_capture(std::function<void(Level, const std::string&)> capture);

void info(const std::string& message);
void warning(const std::string& message);
void error(const std::string& message);
// An error record followed by the failure's trace lines (type and nested causes).
void error(const std::string& message, const std::exception_ptr& failure);

// The engine's error output: an error record and the failure's trace lines on standard error
// only, for faults that the log records by their message alone.
void error_output(const std::string& message, const std::exception_ptr& failure);

// Trace lines of a failure: its type and message, then each nested exception.
std::string describe_failure(const std::exception_ptr& failure);

}  // namespace tarnbeck::log
