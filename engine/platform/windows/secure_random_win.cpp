/*
 * Returns the requested number of bytes from the system's preferred random generator, or throws.
 */
#include "platform/secure_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

namespace tarnbeck::platform {

std::vector<std::uint8_t> secure_random_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // The flag requires the null algorithm handle; a zero count skips the call.
  if (count && BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    throw std::runtime_error("The secure random source failed");
  return bytes;
}

}  // namespace tarnbeck::platform
