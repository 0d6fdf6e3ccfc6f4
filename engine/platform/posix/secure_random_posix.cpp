/*
 * Fills a vector from OpenSSL's RAND_bytes and throws on failure, so a caller never receives
 * unfilled bytes.
 */
#include "platform/secure_random.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace tarnbeck::platform {

std::vector<std::uint8_t> secure_random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (count && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
    throw std::runtime_error("The secure random source failed");
  return bytes;
}

}  // namespace tarnbeck::platform
