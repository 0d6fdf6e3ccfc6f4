#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sessions/boot_session.h"

namespace tarnbeck {

// Who signed a boot program, as the server's last check read it.
struct ProgramSigners {
  std::string signers;     // "Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023", "not signed"
  bool only_2011 = false;  // refused by PCs that trust only the 2023 certificates
};

// What the rules know of this server besides the session.
struct DiagnosisContext {
  std::string configured_boot_file;  // relative to the TFTP root
  int http_port = 80;
  bool windows = false;  // advice in the server's own form
  // The signers of a boot program by its TFTP path; none when no check has seen it.
  std::function<std::optional<ProgramSigners>(const std::string& boot_file)> signers_of;
};

// One reason a client stops: when it applies to an attempt, and how long the attempt must have
// stood still before it is given.
struct DiagnosisRule {
  const char* name;
  std::chrono::seconds wait;
  bool (*applies)(const BootSession& session, const DiagnosisContext& context, SteadyTime now);
  std::string (*text)(const BootSession& session, const DiagnosisContext& context, SteadyTime now);
};

// The rules, tried in order; the first that applies and whose wait has passed gives the diagnosis.
const std::vector<DiagnosisRule>& diagnosis_rules();

// The short reason where the session's current attempt stopped, or "" while it is moving or
// has nothing to explain. With `waits` false a rule needs no quiet time: the client has
// already moved on to something else.
std::string diagnose_attempt(const BootSession& session, const DiagnosisContext& context, SteadyTime now,
                             bool waits = true);

// What the page and the document show: the attempt's first failure, what it showed after
// that, and its state now.
std::string diagnosis_text(const BootSession& session, const DiagnosisContext& context, SteadyTime now);

// The shim's optional second-stage files: asked for, and not needed.
bool is_optional_shim_file(const std::string& requested_name);

// The last part of a requested path, "/" and "\" both separating.
std::string base_name(const std::string& requested_name);

// Whether a missing file stops the boot: the boot program, or a file of its folder (the shim's
// second stage, iPXE's script), other than the shim's optional files.
bool is_boot_chain_file(const std::string& requested_name, const std::string& boot_file);

}  // namespace tarnbeck
