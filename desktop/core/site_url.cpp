/*
 * Passes address questions to the base functions and turns their runtime_error into a Failure.
 */
#include "core/site_url.h"

#include <stdexcept>

#include "base/site_address.h"

namespace tarnbeck::desktop {

bool site_receives_token(const std::string& normalized) { return carries_token_safely(normalized); }

Failure normalize_site_url(const std::string& text, std::string& normalized) {
  try {
    // A throw skips the assignment, so `normalized` keeps its old value on failure.
    normalized = normalise_site_address(text);
  } catch (const std::runtime_error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace tarnbeck::desktop
