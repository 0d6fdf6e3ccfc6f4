/*
 * Converts a time_t to local or UTC calendar fields; the Microsoft functions used take the result
 * first, unlike C11's.
 */
#include "platform/local_time.h"

namespace tarnbeck::platform {

std::tm local_time(std::time_t when) {
  std::tm result{};
  localtime_s(&result, &when);
  return result;
}

std::tm utc_time(std::time_t when) {
  std::tm result{};
  gmtime_s(&result, &when);
  return result;
}

}  // namespace tarnbeck::platform
