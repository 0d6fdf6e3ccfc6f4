#pragma once

#include <string>

#include "core/failure.h"

namespace tarnbeck::desktop {

// Windows Data Protection for the current user. The Windows implementation calls crypt32;
// tests use a fake.
class DataProtection {
 public:
  virtual ~DataProtection() = default;
  // The system's reason on failure.
  virtual Failure protect(const std::string& bytes, std::string& protected_bytes) = 0;
  virtual Failure unprotect(const std::string& protected_bytes, std::string& bytes) = 0;
};

// The token protected and encoded as standard Base64 without padding, as link.json keeps it.
Failure protect_token(DataProtection& protection, const std::string& token, std::string& protected_text);
// The token back from link.json's text; an empty text gives an empty token.
Failure unprotect_token(DataProtection& protection, const std::string& protected_text, std::string& token);

}  // namespace tarnbeck::desktop
