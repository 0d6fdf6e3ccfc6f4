/*
 * Turns times into text through strftime, in a fixed UTC form or a caller's local form.
 */
#include "base/clock_text.h"

#include "platform/local_time.h"

namespace tarnbeck {
namespace {

std::string formatted(const std::tm& time, const char* form) {
  char text[64];
  // strftime returns 0 when the text and its terminator exceed 64 bytes, which gives an empty
  // string.
  std::size_t length = std::strftime(text, sizeof text, form, &time);
  return std::string(text, length);
}

}  // namespace

std::string utc_stamp(std::time_t when) { return formatted(platform::utc_time(when), "%Y-%m-%dT%H:%M:%SZ"); }

std::string local_stamp(std::time_t when, const char* form) { return formatted(platform::local_time(when), form); }

}  // namespace tarnbeck
