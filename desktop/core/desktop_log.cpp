/*
 * Builds timestamped log lines and printf-style messages, and appends each line to the log file.
 */
#include "core/desktop_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/append_file.h"

namespace tarnbeck::desktop {

std::string desktop_log_line(const std::tm& local, const std::string& message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(stamp) + " " + message + "\r\n";
}

std::string format_message(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  // The measuring pass uses up its argument list, so it gets a copy and the original stays valid
  // for the second pass.
  va_copy(measuring, arguments);
  int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text;
  if (length > 0) {
    // The extra byte holds the terminating zero that vsnprintf writes; the returned text leaves it
    // out, so "pid=42" needs a buffer of 7.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    text.assign(buffer.data(), static_cast<std::size_t>(length));
  }
  va_end(arguments);
  return text;
}

void DesktopLog::write(const std::string& message) const {
  append_file(file_, desktop_log_line(local_time_now(), message));
}

}  // namespace tarnbeck::desktop
