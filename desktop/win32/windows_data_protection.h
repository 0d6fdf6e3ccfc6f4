#pragma once

#include "core/data_protection.h"

namespace tarnbeck::desktop {

// CryptProtectData and CryptUnprotectData for the current user, without prompts.
class WindowsDataProtection : public DataProtection {
 public:
  Failure protect(const std::string& bytes, std::string& protected_bytes) override;
  Failure unprotect(const std::string& protected_bytes, std::string& bytes) override;
};

}  // namespace tarnbeck::desktop
