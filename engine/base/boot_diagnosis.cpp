/*
 * Works out why a booting client stands still, from the steps and stage its session has recorded.
 * diagnose() walks an ordered table of rules; each pairs a test on the session with a waiting time
 * and a text for the technician. The tests look mostly at the newest step, so they rely on the
 * session keeping a finished transfer at the end of its list. Nothing here changes a session or
 * keeps state between calls. The file name helpers at the end are shared with the code that
 * records steps.
 */
#include "base/boot_diagnosis.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace tarnbeck {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The last step that says where the client is; the shim's probes and size questions do not.
const BootStep* last_telling_step(const BootSession& session) {
  // Searches from the newest step back. While a transfer runs, its sending step is found here, and
  // no test on the last step matches that kind.
  for (auto step = session.steps.rbegin(); step != session.steps.rend(); ++step)
    if (step->kind != StepKind::probe) return &*step;
  return nullptr;
}

// Unlike last_telling_step this counts probes too, which lets boot_program_unanswered tell a
// silent boot program from a running one.
const BootStep* last_step(const BootSession& session) {
  return session.steps.empty() ? nullptr : &session.steps.back();
}

// Firmware may ask with other slashes, a leading slash or other case, so "\IPXEBOOT\x64\shim.efi"
// equals "ipxeboot/x64/shim.efi". A name of slashes alone is trimmed to "".
bool same_file(const std::string& a, const std::string& b) {
  auto trimmed = [](std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    name.erase(0, name.find_first_not_of('/'));
    return to_lower_ascii(name);
  };
  return trimmed(a) == trimmed(b);
}

bool last_is(const BootSession& session, StepKind kind) {
  const BootStep* step = last_telling_step(session);
  return step && step->kind == kind;
}

bool tftp_sent(const BootStep* step) {
  return step && step->kind == StepKind::sent && step->source == StepSource::tftp;
}

bool boot_program_unanswered(const BootSession& session, const std::string& configured) {
  // A probe after the boot program shows that the program runs (the shim asks for them).
  const BootStep* step = last_step(session);
  // The name in the DHCP reply wins; the configured one serves a session whose DHCP reply was not
  // recorded.
  const std::string& named = session.boot_file.empty() ? configured : session.boot_file;
  return tftp_sent(step) && same_file(step->file, named);
}

bool ipxe_unstarted(const BootSession& session, const std::string& configured) {
  const BootStep* step = last_telling_step(session);
  // Excluding the boot program matters when ipxe.efi itself is the configured file: its silence
  // then belongs to the earlier rule.
  return tftp_sent(step) && to_lower_ascii(base_name(step->file)) == "ipxe.efi" &&
         !boot_program_unanswered(session, configured);
}

bool ipxe_without_http(const BootSession& session, const std::string&) {
  const BootStep* step = last_telling_step(session);
  if (!step) return false;
  // After a DHCP reply the ipxe flag tells who asked. The firmware's case belongs to the "no TFTP
  // request" rule, so the two cannot both match.
  if (step->kind == StepKind::dhcp_reply) return session.ipxe;
  return tftp_sent(step) && to_lower_ascii(base_name(step->file)) == "autoexec.ipxe";
}

std::string stopped_text(const BootSession& session, int) {
  const BootStep* step = last_telling_step(session);
  int percent = 0;
  // A size of zero would divide by zero, so the text then keeps 0 %. Rounding down shows 999 of
  // 1000 bytes as 99 %, not as a finished 100 %.
  if (step && step->bytes && step->size && *step->size > 0)
    percent =
        static_cast<int>(std::floor(100.0 * static_cast<double>(*step->bytes) / static_cast<double>(*step->size)));
  return "the transfer stopped at " + std::to_string(percent) + " %: the client lost the network or ran out of memory";
}

// Order matters, because the first rule that applies decides alone. The tests on steps come before
// the WinPE rule, which looks only at the stage and would otherwise hide, say, a missing file
// asked for in that stage. Rules with a wait of zero name failures that are certain at once; the
// others need silence as evidence.
const std::vector<DiagnosisRule> rules = {
    {"boot file missing", seconds(0),
     [](const BootSession& session, const std::string&) { return last_is(session, StepKind::missing); },
     [](const BootSession&, int) {
       return std::string("the boot files are missing: run Update Files (or `tarnbeck --install-boot-files`)");
     }},
    {"unsupported client", seconds(0),
     [](const BootSession& session, const std::string&) { return last_is(session, StepKind::dhcp_ignored); },
     [](const BootSession& session, int) {
       return "the client starts in legacy BIOS or another unsupported mode (architecture " +
              std::to_string(session.architecture.value_or(0)) + "): switch it to UEFI network boot";
     }},
    {"transfer stopped", seconds(10),
     [](const BootSession& session, const std::string&) { return last_is(session, StepKind::stopped); }, stopped_text},
    {"no TFTP request", seconds(30),
     [](const BootSession& session, const std::string&) {
       return last_is(session, StepKind::dhcp_reply) && !session.ipxe;
     },
     [](const BootSession&, int) {
       return std::string(
           "the client did not fetch the boot program: another PXE server may have answered, or a firewall on this "
           "computer blocks UDP 69");
     }},
    {"boot program refused", seconds(30), boot_program_unanswered,
     [](const BootSession&, int) {
       return std::string(
           "the firmware refused the boot program (Secure Boot): update the boot files, or check Secure Boot on the "
           "client");
     }},
    {"iPXE refused", seconds(30), ipxe_unstarted,
     [](const BootSession&, int) {
       return std::string("the shim refused iPXE, or iPXE could not start on this network card");
     }},
    {"no menu request", seconds(30), ipxe_without_http,
     [](const BootSession&, int http_port) {
       return "iPXE could not reach the HTTP service: check the router's DHCP and this computer's firewall (TCP " +
              std::to_string(http_port) + ")";
     }},
    {"Windows Setup silent", minutes(90),
     [](const BootSession& session, const std::string&) { return session.stage == BootStage::winpe; },
     [](const BootSession&, int) {
       return std::string(
           "WinPE started; Windows Setup is running or stopped on the client (a share it cannot map stops it here)");
     }},
};

}  // namespace

const std::vector<DiagnosisRule>& diagnosis_rules() { return rules; }

std::string diagnose(const BootSession& session, std::chrono::system_clock::time_point now,
                     const std::string& configured_boot_file, int http_port) {
  for (const auto& rule : rules) {
    if (!rule.applies(session, configured_boot_file)) continue;
    // An applying rule still in its wait ends the search, so a later rule cannot speak early. With
    // a wait of 30 s, 29 s of silence gives "" and 30 s gives the text.
    if (now - session.last_seen < rule.wait) return "";
    return rule.text(session, http_port);
  }
  return "";
}

std::string base_name(const std::string& requested_name) {
  // Whichever separator comes last counts: "a\b/c.efi" gives "c.efi", and a name ending in a slash
  // gives "".
  std::size_t slash = requested_name.find_last_of("/\\");
  return slash == std::string::npos ? requested_name : requested_name.substr(slash + 1);
}

// Folder and case do not matter. A match makes a failed request a probe instead of a missing file,
// so it raises no diagnosis.
bool is_optional_shim_file(const std::string& requested_name) {
  const std::string name = to_lower_ascii(base_name(requested_name));
  return name == "revocations_sku.efi" || name == "revocations_sbat.efi" || name == "shim_certificate_0.efi";
}

}  // namespace tarnbeck
