/*
 * Breaks a time into calendar fields with the reentrant calls, which share no static buffer
 * between threads.
 */
#include "platform/local_time.h"

namespace tarnbeck::platform {

std::tm local_time(std::time_t when) {
  std::tm result{};
  localtime_r(&when, &result);
  return result;
}

std::tm utc_time(std::time_t when) {
  std::tm result{};
  gmtime_r(&when, &result);
  return result;
}

}  // namespace tarnbeck::platform
