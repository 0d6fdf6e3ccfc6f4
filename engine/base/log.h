#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>

namespace tarnbeck::log {

enum class Level { info, warning, error };

const char* level_name(Level level);

// Formats one record: "2025-03-01 14:05:09,123 [INFO] message". Control characters of the
// message are escaped, so a record is one line whatever a client sent.
std::string format_record(Level level, const std::string& message);

// When the log file is replaced by a fresh one, and how many earlier files stay beside it
// (tarnbeck.log.1 the newest of them).
struct Rotation {
  std::uintmax_t max_bytes = 10 * 1024 * 1024;
  int kept_files = 3;
};

// Attaches the log file (appended, folder created) beside standard output.
void open_log_file(const std::filesystem::path& file, Rotation rotation = {});

// Detaches the log file; records go to standard output only.
void close_log_file();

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
// An INFO record that is also written again at the top of every fresh log file, so a reader
// of the current file alone (the launcher looking for the dashboard address) still finds it.
void info_kept_on_rotation(const std::string& message);

// Records about one client: each source (a client address) may write `Budget::records` of
// them per window; the rest are counted, and once the window has passed one WARNING
// "{N} similar messages suppressed from {source}" stands for them.
struct Budget {
  int records = 50;
  std::chrono::milliseconds window = std::chrono::seconds(10);
};
void info_from(const std::string& source, const std::string& message);
void warning_from(const std::string& source, const std::string& message);
// Replaces the budget and forgets every source's count (tests start from a clean state).
void set_budget(Budget budget);

// Trace lines of a failure: its type and message, then each nested exception.
std::string describe_failure(const std::exception_ptr& failure);

}  // namespace tarnbeck::log
