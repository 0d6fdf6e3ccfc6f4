/*
 * Guards libcurl's global start with call_once; a throw leaves the flag unset, so the next call
 * tries again.
 */
#include "platform/posix/libcurl_start.h"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

namespace tarnbeck::platform {

void start_libcurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not start");
  });
}

}  // namespace tarnbeck::platform
