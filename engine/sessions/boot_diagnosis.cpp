/*
 * Turns the recorded steps of a boot session into a sentence on why the client stopped.
 * Conditions, most of them about the newest step of the current attempt, are paired with texts in
 * an ordered table. diagnose_attempt walks that table and lets the first condition that holds
 * decide, and diagnosis_text joins the result to the failure and findings the session already
 * keeps. The text functions count on their condition having held, so they use the step without a
 * null check. Nothing here changes the session.
 */
#include "sessions/boot_diagnosis.h"

#include <algorithm>
#include <cmath>

#include "base/boot_platforms.h"
#include "base/remedy.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Counted from the transfer's own last progress, because session.last_seen does not move while
// data flows. The rule's wait is therefore zero.
constexpr auto stall_limit = seconds(30);

// Steps of earlier attempts stay in the same deque, so the searches below must skip them.
bool in_attempt(const BootSession& session, const BootStep& step) { return step.attempt == session.attempt; }

// The last step of the attempt that says where the client is; the shim's probes and size
// questions do not.
const BootStep* last_telling_step(const BootSession& session) {
  // Steps lie oldest first, so the reverse walk meets the newest match first. The pointer leads
  // into session.steps and holds only while that deque is unchanged.
  for (auto step = session.steps.rbegin(); step != session.steps.rend(); ++step)
    if (in_attempt(session, *step) && step->kind != StepKind::probe) return &*step;
  return nullptr;
}

// Counts probes too, so comparing it with last_telling_step shows whether the client asked for
// something after its last real step.
const BootStep* last_step(const BootSession& session) {
  for (auto step = session.steps.rbegin(); step != session.steps.rend(); ++step)
    if (in_attempt(session, *step)) return &*step;
  return nullptr;
}

// Brings both separators, leading slashes and case to one form: "\ipxeboot\IPXE.efi" becomes
// "ipxeboot/ipxe.efi".
std::string trimmed_name(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  // For a name of slashes alone the search gives npos, and the erase leaves an empty name.
  name.erase(0, name.find_first_not_of('/'));
  return to_lower_ascii(name);
}

bool same_file(const std::string& a, const std::string& b) { return trimmed_name(a) == trimmed_name(b); }

// "/ipxeboot/x86_64-sb/ipxe.efi" gives "ipxeboot/x86_64-sb". A name without a folder gives "", so
// two files at the root count as sharing one.
std::string folder_of(const std::string& name) {
  const std::string trimmed = trimmed_name(name);
  const std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? "" : trimmed.substr(0, slash);
}

// Falls back to the configured file while no reply to the firmware has named one. The reference
// points into one of the two arguments and must not outlive it.
const std::string& boot_program(const BootSession& session, const DiagnosisContext& context) {
  return session.boot_file.empty() ? context.configured_boot_file : session.boot_file;
}

bool last_is(const BootSession& session, StepKind kind) {
  const BootStep* step = last_telling_step(session);
  return step && step->kind == kind;
}

// A boot program or script sent whole, over TFTP or HTTP.
bool boot_chain_sent(const BootStep* step) {
  return step && step->kind == StepKind::sent && is_boot_chain_transfer(*step);
}

// The step must not be null, and `name` must already be lower case, since only the file's side is
// lowered.
bool named(const BootStep* step, const char* name) { return to_lower_ascii(base_name(step->file)) == name; }

// Rounds down, so 999 of 1000 bytes shows 99 and not a finished 100. An empty file counts as
// complete, which also avoids dividing by zero.
int percent_of(std::uint64_t bytes, std::uint64_t size) {
  if (size == 0) return 100;
  return std::clamp(static_cast<int>(std::floor(100.0 * static_cast<double>(bytes) / static_cast<double>(size))), 0,
                    100);
}

std::string update_boot_files(const DiagnosisContext& context) {
  return remedy_clause(Remedy::update_boot_files, context.windows);
}

bool boot_program_unanswered(const BootSession& session, const DiagnosisContext& context, SteadyTime) {
  // A probe after the boot program shows that the program runs (the shim asks for them).
  const BootStep* step = last_step(session);
  return boot_chain_sent(step) && same_file(step->file, boot_program(session, context));
}

// The last clause leaves the case to the refused rule when the boot program itself is ipxe.efi or
// snponly.efi and nothing followed it.
bool ipxe_unstarted(const BootSession& session, const DiagnosisContext& context, SteadyTime now) {
  const BootStep* step = last_telling_step(session);
  return boot_chain_sent(step) && (named(step, "ipxe.efi") || named(step, "snponly.efi")) &&
         !boot_program_unanswered(session, context, now);
}

bool ipxe_without_http(const BootSession& session, const DiagnosisContext&, SteadyTime) {
  const BootStep* step = last_telling_step(session);
  if (!step) return false;
  // A reply to iPXE, or its script sent below, shows that iPXE runs. As the newest telling step,
  // it also shows that no fetch has followed.
  if (step->kind == StepKind::dhcp_reply) return session.ipxe;
  return boot_chain_sent(step) && named(step, "autoexec.ipxe");
}

// The firmware asked for the boot program's size and nothing after it: TFTP answered.
bool only_size_asked(const BootSession& session, const DiagnosisContext& context, SteadyTime) {
  const BootStep* telling = last_telling_step(session);
  const BootStep* step = last_step(session);
  // The size question is a probe, so the DHCP reply stays the last telling step. Requiring a size
  // excludes the probes tftp_missing records, which carry none.
  return telling && telling->kind == StepKind::dhcp_reply && !session.ipxe && step && step->kind == StepKind::probe &&
         step->size && same_file(step->file, boot_program(session, context));
}

bool stalled(const BootSession& session, const DiagnosisContext&, SteadyTime now) {
  const BootStep* step = last_telling_step(session);
  // `live` is dropped when a transfer ends, so only a running one can stall.
  return step && step->kind == StepKind::sending && step->live && now - step->live->last_progress() >= stall_limit;
}

// What was tried on this PC's network card, and what the next boot does about it.
std::string ipxe_unstarted_text(const BootSession& session, const DiagnosisContext& context, SteadyTime) {
  const BootStep* step = last_telling_step(session);
  if (named(step, "snponly.efi"))
    return "iPXE did not start with the firmware's network driver either: ipxe.efi and snponly.efi were both tried "
           "on this network card";
  const std::string text = "the shim refused iPXE, or iPXE could not start on this network card";
  // Must be tested before the choice below: snponly_missing is set only when snponly was chosen,
  // so the other order would promise a driver that is not installed.
  if (session.snponly_missing)
    return text + "; snponly-shim.efi, which uses the firmware's network driver, is not installed: " +
           update_boot_files(context);
  if (session.boot_choice && session.boot_choice->driver == BootDriver::snponly)
    return text + "; the next boot uses the firmware's network driver";
  // choose_boot_drivers skips sessions without a hardware address, so no change of driver can be
  // announced for them.
  if (session.mac.empty()) return text;
  // The figure is written out here while choose_boot_drivers waits for ipxe_start_wait, so a
  // change to one needs the other.
  return text + "; unless iPXE starts within 45 s, the next boot uses the firmware's network driver";
}

// Who signed the refused program, and the usual reasons a firmware refuses such a program.
std::string refused_text(const BootSession& session, const DiagnosisContext& context, SteadyTime) {
  const std::string program = boot_program(session, context);
  std::optional<ProgramSigners> signers;
  // The callback may be unset, and calling an empty std::function throws. Without an answer the
  // text simply names no signer.
  if (context.signers_of) signers = context.signers_of(program);
  std::string text = "the firmware refused the boot program " + base_name(program) + " (Secure Boot)";
  // Two fixed phrases are told apart by exact match; other non-empty text is taken as the signers'
  // names.
  if (signers && signers->signers == "not signed")
    text += ", which is not signed: it runs only with Secure Boot off";
  else if (signers && signers->signers == "unreadable")
    text += ", whose signatures cannot be read";
  else if (signers && !signers->signers.empty())
    text += ", which is signed by " + signers->signers;
  text +=
      ". The usual causes: the firmware's \"Allow Microsoft 3rd Party UEFI CA\" option (or one named like it) is "
      "switched off; the PC's Secure Boot keys do not trust the program's signer";
  if (signers && signers->only_2011)
    text += " (the PC may trust only the 2023 certificates, and this program is signed with the 2011 ones only)";
  return text + "; or a firmware revocation update revoked this shim (then " + update_boot_files(context) + ")";
}

std::string stalled_text(const BootSession& session, const DiagnosisContext&, SteadyTime) {
  const BootStep* step = last_telling_step(session);
  // step->bytes stays 0 until the transfer ends, so the count comes from the live progress: 30 MB
  // of 120 MB shows 25 %.
  const int percent = percent_of(step->live->bytes(), step->size.value_or(0));
  return "the transfer stalled at " + std::to_string(percent) +
         " %: the client stopped taking data (it lost the network or ran out of memory)";
}

std::string stopped_text(const BootSession& session, const DiagnosisContext&, SteadyTime) {
  const BootStep* step = last_telling_step(session);
  // The transfer is over, so its final count is in the step: 1500 of 4000 bytes is 37.5, shown as
  // 37 %.
  const int percent = step->size ? percent_of(step->bytes.value_or(0), *step->size) : 0;
  return "the transfer stopped at " + std::to_string(percent) + " %: the client lost the network or ran out of memory";
}

std::string unsupported_text(const BootSession& session, const DiagnosisContext& context, SteadyTime) {
  const int code = session.architecture.value_or(0);
  // Here the architecture could be served once its files are installed, so the advice concerns the
  // server and not the client's boot mode.
  if (session.boot_files_missing) {
    const auto platform = platform_for_architecture(code);
    return std::string(platform ? platform_name(*platform) : client_architecture_name(code).c_str()) +
           " boot files are not installed: " + update_boot_files(context);
  }
  std::string way = client_architecture_name(code);
  // Avoids a doubled "Boot network boot". The length is tested first because size() - 4 would wrap
  // around for a shorter name.
  if (way.size() < 4 || way.compare(way.size() - 4, 4, "Boot") != 0) way += " network boot";
  const std::string tried =
      "the client tried " + way + " (architecture " + std::to_string(code) + "), which this server does not answer";
  switch (code) {
    case 0: return tried + ": add 0 to supported_architectures, or switch it to UEFI network boot";
    case 15:
    case 16:
    case 19: return tried + ": choose the PXE (IPv4) network boot entry in its boot menu";
  }
  return tried + ": switch it to x64 or ARM64 UEFI network boot";
}

// Order matters where conditions overlap: "size asked only" is a narrower case of "no TFTP
// request" and would never be given if it came second. A zero wait means the condition needs no
// further quiet time.
const std::vector<DiagnosisRule> rules = {
    {"boot file missing", seconds(0),
     [](const BootSession& session, const DiagnosisContext&, SteadyTime) {
       // tftp_missing records this kind only for files is_boot_chain_file accepts; other absent
       // files become probes.
       return last_is(session, StepKind::missing);
     },
     [](const BootSession&, const DiagnosisContext& context, SteadyTime) {
       return "the boot files are missing: " + update_boot_files(context);
     }},
    {"unsupported client", seconds(0),
     [](const BootSession& session, const DiagnosisContext&, SteadyTime) {
       return last_is(session, StepKind::dhcp_ignored);
     },
     unsupported_text},
    {"transfer stalled", seconds(0), stalled, stalled_text},
    {"transfer stopped", seconds(10),
     [](const BootSession& session, const DiagnosisContext&, SteadyTime) {
       // The wait leaves time for a retry, whose new step replaces the stopped one as the last
       // telling step.
       return last_is(session, StepKind::stopped);
     },
     stopped_text},
    {"size asked only", seconds(30), only_size_asked,
     [](const BootSession&, const DiagnosisContext&, SteadyTime) {
       // The explicit std::string sets the lambda's return type; a bare literal would not convert
       // to the rule's function pointer.
       return std::string(
           "the client asked for the boot program's size over TFTP (so UDP 69 answers) and then stopped before "
           "downloading it: look at the client's screen for its firmware's message");
     }},
    {"no TFTP request", seconds(30),
     [](const BootSession& session, const DiagnosisContext&, SteadyTime) {
       // A reply to iPXE is left to "no menu request" below.
       return last_is(session, StepKind::dhcp_reply) && !session.ipxe;
     },
     [](const BootSession&, const DiagnosisContext&, SteadyTime) {
       return std::string(
           "the client did not fetch the boot program: another PXE server may have answered, or a firewall on this "
           "computer blocks UDP 69");
     }},
    {"boot program refused", seconds(30), boot_program_unanswered, refused_text},
    {"iPXE refused", seconds(30), ipxe_unstarted, ipxe_unstarted_text},
    {"no menu request", seconds(30), ipxe_without_http,
     [](const BootSession&, const DiagnosisContext& context, SteadyTime) {
       return "iPXE could not reach the HTTP service: check the router's DHCP and this computer's firewall (TCP " +
              std::to_string(context.http_port) + ")";
     }},
    // Only a run that ends with a report can be told to be silent: diagnostic tools, interactive
    // installs and profiles without a report never send one.
    {"Windows Setup silent", minutes(90),
     [](const BootSession& session, const DiagnosisContext&, SteadyTime) {
       // Goes by the stage, not the last step, so a probe alone does not end it, though each new
       // step moves last_seen and restarts the 90 minutes.
       return session.stage == BootStage::winpe && session.report_expected;
     },
     [](const BootSession&, const DiagnosisContext&, SteadyTime) {
       return std::string(
           "WinPE started 90 minutes ago and no report has come: Windows Setup is still running or stopped on the "
           "client (a share it cannot map stops it early)");
     }},
};

}  // namespace

const std::vector<DiagnosisRule>& diagnosis_rules() { return rules; }

std::string diagnose_attempt(const BootSession& session, const DiagnosisContext& context, SteadyTime now, bool waits) {
  for (const auto& rule : rules) {
    if (!rule.applies(session, context, now)) continue;
    // A rule that applies but is still waiting ends the search, so later rules cannot give a
    // premature answer. Twenty seconds after a lone DHCP reply the result is ""; at 30 s the "no
    // TFTP request" text comes.
    if (waits && now - session.last_seen.steady < rule.wait) return "";
    return rule.text(session, context, now);
  }
  return "";
}

std::string diagnosis_text(const BootSession& session, const DiagnosisContext& context, SteadyTime now) {
  const std::string current = diagnose_attempt(session, context, now);
  if (!session.failure) return current;
  std::string text = session.failure->text;
  for (const auto& finding : session.later_findings) text += "; then " + finding;
  const auto& later = session.later_findings;
  // The current state is often already stored by settle, so it is added only if new: failure A,
  // finding B and current B give "A; then B". Texts are compared whole, so another percentage
  // counts as another finding.
  if (!current.empty() && current != session.failure->text &&
      std::find(later.begin(), later.end(), current) == later.end())
    text += "; then " + current;
  return text;
}

// A name ending in a separator gives "".
std::string base_name(const std::string& requested_name) {
  std::size_t slash = requested_name.find_last_of("/\\");
  return slash == std::string::npos ? requested_name : requested_name.substr(slash + 1);
}

bool is_optional_shim_file(const std::string& requested_name) {
  const std::string name = to_lower_ascii(base_name(requested_name));
  return name == "revocations_sku.efi" || name == "revocations_sbat.efi" || name == "shim_certificate_0.efi";
}

bool is_boot_chain_file(const std::string& requested_name, const std::string& boot_file) {
  // Tested first, because these files may lie in the boot program's own folder and would otherwise
  // count as needed.
  if (is_optional_shim_file(requested_name)) return false;
  // With the boot file "ipxeboot/x86_64-sb/ipxe-shim.efi", a request for
  // "/ipxeboot/x86_64-sb/ipxe.efi" matches by folder, while one for "ipxeboot/other/ipxe.efi" does
  // not.
  return same_file(requested_name, boot_file) || folder_of(requested_name) == folder_of(boot_file);
}

}  // namespace tarnbeck
