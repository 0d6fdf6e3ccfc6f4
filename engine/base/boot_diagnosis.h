#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/boot_sessions.h"

namespace tarnbeck {

// One reason a client stops: when it applies to a session, and how long the session must
// have stood still before it is given.
struct DiagnosisRule {
  const char* name;
  std::chrono::seconds wait;
  bool (*applies)(const BootSession& session, const std::string& configured_boot_file);
  std::string (*text)(const BootSession& session, int http_port);
};

// The rules, tried in order; the first that applies and whose wait has passed gives the diagnosis.
const std::vector<DiagnosisRule>& diagnosis_rules();

// The short reason where a session stopped, or "" while it is moving or has nothing to explain.
std::string diagnose(const BootSession& session, std::chrono::system_clock::time_point now,
                     const std::string& configured_boot_file, int http_port);

// The shim's optional second-stage files: asked for, and not needed.
bool is_optional_shim_file(const std::string& requested_name);

// The last part of a requested path, "/" and "\" both separating.
std::string base_name(const std::string& requested_name);

}  // namespace tarnbeck
