#pragma once

#include <filesystem>
#include <string>

#include "core/failure.h"
#include "core/link_record.h"

namespace tarnbeck::desktop {

inline constexpr const char* report_token_prefix = "X-Tarnbeck-Token: ";

struct ReportDetails {
  std::string feed_address;  // the dashboard address and "/api/deployments"
  std::string token;
};

// The engine's deployment feed and its report token. A report_token in config.json shorter
// than 24 characters (trimmed) is replaced by 32 random bytes in URL-safe Base64, with the old
// file kept as config.json.bak.
Failure integration_details(const std::filesystem::path& root, const std::string& dashboard_address,
                            const RandomBytes& random, ReportDetails& details);

}  // namespace tarnbeck::desktop
