#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace tarnbeck::desktop {

// "2025-03-01 14:05:09 message\r\n"
std::string desktop_log_line(const std::tm& local, const std::string& message);

// printf-style formatting of one log message (%s, %d).
std::string format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The launcher's log, logs\tarnbeck-desktop.log: one line per event, appended with one write
// and the file closed again, so threads need no lock. A line that cannot be written is dropped.
class DesktopLog {
 public:
  explicit DesktopLog(std::filesystem::path file) : file_(std::move(file)) {}

  void write(const std::string& message) const;

 private:
  std::filesystem::path file_;
};

}  // namespace tarnbeck::desktop
