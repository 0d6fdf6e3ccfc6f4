#include "sessions/boot_sessions.h"

#include <algorithm>
#include <string_view>

#include "base/clock_text.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tarnbeck {
namespace {

// Client-supplied texts (file names, computer names) are cut to this many bytes.
constexpr std::size_t longest_text = 120;
// Later findings of one failed attempt, beyond its first cause.
constexpr std::size_t most_findings = 3;

// Valid UTF-8 on one line, at most `longest_text` bytes of whole characters.
std::string bounded(const std::string& text) {
  std::string clean = valid_utf8(text);
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (clean.size() <= longest_text) return clean;
  std::size_t cut = longest_text;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
  return clean.substr(0, cut) + "...";
}

// What a TFTP file shows about the client: iPXE runs once it asks for its script.
BootStage tftp_stage(const std::string& file) {
  return to_lower_ascii(base_name(file)) == "autoexec.ipxe" ? BootStage::ipxe : BootStage::boot_program;
}

bool is_boot_wim(const std::string& file) { return to_lower_ascii(base_name(file)) == "boot.wim"; }

// Whether `file`, past its leading separators, lies in `folder` (lower case), in any case.
bool in_folder(std::string_view file, std::string_view folder, std::string_view separators) {
  file.remove_prefix(std::min(file.size(), file.find_first_not_of(separators)));
  if (file.size() <= folder.size() || separators.find(file[folder.size()]) == std::string_view::npos) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    const char c = file[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != folder[i]) return false;
  }
  return true;
}

bool under_ipxeboot(const std::string& file) { return in_folder(file, "ipxeboot", "/\\"); }

// The path an HTTP Boot reply names ("http://10.0.0.1:8080/ipxeboot/x86_64-sb/ipxe-shim.efi"),
// as the transfers name it; a TFTP boot file as it is.
std::string boot_file_path(const std::string& named) {
  const std::size_t scheme = named.find("://");
  if (scheme == std::string::npos) return named;
  const std::size_t path = named.find('/', scheme + 3);
  return path == std::string::npos ? "" : named.substr(path + 1);
}

// A client that fetches a /boot/ route or asks DHCP as iPXE runs iPXE; the firmware's and the
// shim's own downloads come from ipxeboot/.
bool is_boot_route(const std::string& file) { return in_folder(file, "boot", "/"); }

bool same_step(const BootStep& a, const BootStep& b) {
  return a.kind == b.kind && a.source == b.source && a.text == b.text && a.file == b.file && a.attempt == b.attempt &&
         !a.live && !b.live;
}

}  // namespace

std::string transfer_label(StepSource source, const std::string& file) {
  const std::string name = bounded(base_name(file));
  if (source == StepSource::tftp) return "TFTP " + name;
  return under_ipxeboot(file) ? "HTTP " + name : name;
}

bool is_boot_chain_transfer(const BootStep& step) {
  return step.source == StepSource::tftp || (step.source == StepSource::http && under_ipxeboot(step.file));
}

BootSessions::BootSessions(DiagnosisContext context, Clocks clocks, std::shared_ptr<ClientBootChoices> choices)
    : context_(std::move(context)), clocks_(std::move(clocks)), choices_(std::move(choices)) {
  if (!clocks_.steady) clocks_.steady = [] { return std::chrono::steady_clock::now(); };
  if (!clocks_.wall) clocks_.wall = [] { return std::chrono::system_clock::now(); };
}

BootSession& BootSessions::new_session(const Moment& now) {
  if (sessions_.size() >= max_sessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.last_seen.steady < b.second.last_seen.steady;
    });
    forget(oldest->first);
  }
  BootSession& session = sessions_[next_serial_];
  session.serial = next_serial_++;
  session.first_seen = session.last_seen = now;
  return session;
}

void BootSessions::forget(std::uint64_t serial) {
  auto found = sessions_.find(serial);
  if (found == sessions_.end()) return;
  const BootSession& session = found->second;
  if (auto mac = by_mac_.find(session.mac); mac != by_mac_.end() && mac->second == serial) by_mac_.erase(mac);
  if (auto ip = by_ip_.find(session.ip); ip != by_ip_.end() && ip->second == serial) by_ip_.erase(ip);
  std::erase_if(transfers_, [serial](const auto& entry) { return entry.second == serial; });
  sessions_.erase(found);
}

BootSession* BootSessions::session_for_ip(const std::string& ip, const Moment& now) {
  if (ip.empty()) return nullptr;
  if (auto found = by_ip_.find(ip); found != by_ip_.end()) return &sessions_.at(found->second);
  BootSession& session = new_session(now);
  join_ip(session, ip, now);
  return &session;
}

BootSession& BootSessions::session_for_mac(const std::string& mac, const Moment& now) {
  if (auto found = by_mac_.find(mac); found != by_mac_.end()) return sessions_.at(found->second);
  BootSession& session = new_session(now);
  session.mac = mac;
  by_mac_[mac] = session.serial;
  return session;
}

// An address belongs to one session: a client that takes over an address takes it from
// whichever session had it, and a session that moves to a new address leaves the old one.
void BootSessions::join_ip(BootSession& session, const std::string& ip, const Moment& now) {
  if (ip.empty() || session.ip == ip) return;
  if (auto old = by_ip_.find(session.ip); old != by_ip_.end() && old->second == session.serial) by_ip_.erase(old);
  session.ip = ip;
  auto [holder, inserted] = by_ip_.try_emplace(ip, session.serial);
  if (inserted) return;
  const std::uint64_t other_serial = holder->second;
  holder->second = session.serial;
  auto other = sessions_.find(other_serial);
  if (other == sessions_.end() || other_serial == session.serial) return;
  if (!other->second.mac.empty()) {
    other->second.ip.clear();
    return;
  }
  // A recent session started by the address alone was this client before its DHCP request was
  // seen: its steps join this session's. An older one was some earlier holder of the address.
  if (now.steady - other->second.last_seen.steady > attempt_window) return;
  BootSession taken = std::move(other->second);
  sessions_.erase(other);
  merge(session, std::move(taken));
}

void BootSessions::merge(BootSession& session, BootSession&& taken) {
  for (auto& step : taken.steps) step.attempt = session.attempt;
  session.steps.insert(session.steps.begin(), std::make_move_iterator(taken.steps.begin()),
                       std::make_move_iterator(taken.steps.end()));
  std::stable_sort(session.steps.begin(), session.steps.end(),
                   [](const BootStep& a, const BootStep& b) { return a.at.steady < b.at.steady; });
  for (auto& [step, serial] : transfers_)
    if (serial == taken.serial) serial = session.serial;
  while (session.steps.size() > max_steps) {
    transfers_.erase(session.steps.front().id);
    session.steps.pop_front();
  }
  if (taken.first_seen.steady < session.first_seen.steady) session.first_seen = taken.first_seen;
  if (taken.last_seen.steady > session.last_seen.steady) session.last_seen = taken.last_seen;
  session.stage = std::max(session.stage, taken.stage);
  session.report_expected = session.report_expected || taken.report_expected;
  if (!session.failure) session.failure = std::move(taken.failure);
}

BootStep& BootSessions::add_step(BootSession& session, const Moment& now, StepKind kind, StepSource source,
                                 std::string text) {
  if (session.steps.size() >= max_steps) {
    transfers_.erase(session.steps.front().id);
    session.steps.pop_front();
  }
  BootStep& step = session.steps.emplace_back();
  step.id = next_step_++;
  step.attempt = session.attempt;
  step.at = now;
  step.kind = kind;
  step.source = source;
  step.text = std::move(text);
  session.last_seen = now;
  return step;
}

// Identical steps in a row (a firmware asking twice, iPXE fetching its menu again) are one
// step with a count, so they do not use up the step limit.
void BootSessions::fold_last(BootSession& session) {
  const std::size_t count = session.steps.size();
  if (count < 2) return;
  BootStep& earlier = session.steps[count - 2];
  const BootStep& latest = session.steps[count - 1];
  if (!same_step(earlier, latest)) return;
  earlier.repeats += latest.repeats;
  earlier.at = latest.at;
  earlier.bytes = latest.bytes;
  session.steps.pop_back();
}

void BootSessions::advance(BootSession& session, BootStage stage) {
  if (stage > session.stage) {
    session.stage = stage;
    // A client that gets further than where its attempt failed was not stopped there.
    if (session.failure && stage > session.failure->stage) {
      session.failure.reset();
      session.later_findings.clear();
    }
  }
  if (stage >= BootStage::ipxe && stage < BootStage::winpe) session.ipxe = true;
}

void BootSessions::settle(BootSession& session, const Moment& now, bool moved_on) {
  std::string found = diagnose_attempt(session, context_, now.steady, !moved_on);
  if (found.empty()) return;
  if (!session.failure) {
    // The attempt failed when the client went quiet, not when the next request showed it.
    session.failure = BootFailure{std::move(found), session.last_seen.steady, session.stage};
    return;
  }
  auto& later = session.later_findings;
  if (found != session.failure->text && std::find(later.begin(), later.end(), found) == later.end() &&
      later.size() < most_findings)
    later.push_back(std::move(found));
}

void BootSessions::start_attempt(BootSession& session) {
  ++session.attempt;
  session.failure.reset();
  session.later_findings.clear();
  session.stage = BootStage::dhcp;
  session.report_expected = false;
}

void BootSessions::dhcp(const DhcpSighting& sighting) noexcept {
  try {
    std::lock_guard lock(mutex_);
    take_dhcp(sighting);
  } catch (...) {
    drop();
  }
}

void BootSessions::take_dhcp(const DhcpSighting& sighting) {
  const Moment now = this->now();
  const std::string mac = bounded(sighting.mac);
  // A request without a hardware address is a client known only by the address it names.
  BootSession* found = mac.empty() ? session_for_ip(sighting.ip, now) : &session_for_mac(mac, now);
  if (!found) return;
  BootSession& session = *found;
  // The firmware trying another way (PXE, then HTTP Boot) has given up on the first.
  const bool moved_on = !sighting.ipxe && session.architecture && *session.architecture != sighting.architecture;
  settle(session, now, moved_on);
  // Requests soon after a failure belong to that attempt; a later one, or the firmware (or an
  // iPXE in ROM) asking again once the client got further, starts the next.
  bool next_attempt;
  if (session.failure)
    next_attempt = now.steady - session.failure->at >= attempt_window;
  else
    next_attempt = sighting.ipxe ? session.stage >= BootStage::winpe : session.stage > BootStage::boot_program;
  if (next_attempt) start_attempt(session);
  join_ip(session, sighting.ip, now);
  session.architecture = sighting.architecture;
  session.ipxe = sighting.ipxe;
  // iPXE asks with its own architecture code; how the firmware started it stays known.
  if (!sighting.ipxe) session.http_boot = is_http_boot_architecture(sighting.architecture);
  session.boot_files_missing = sighting.boot_files_missing;
  if (!sighting.answered) {
    add_step(session, now, StepKind::dhcp_ignored, StepSource::dhcp,
             "ProxyDHCP ignored: " + client_architecture_name(sighting.architecture) + " (architecture " +
                 std::to_string(sighting.architecture) + ") is not answered" +
                 (sighting.boot_files_missing ? ": its boot files are not installed" : ""));
    fold_last(session);
    return;
  }
  const std::string boot = bounded(sighting.boot_file);
  if (sighting.ipxe) {
    session.last_ipxe_sign = now.steady;
    add_step(session, now, StepKind::dhcp_reply, StepSource::dhcp, "ProxyDHCP reply to iPXE: " + boot);
    fold_last(session);
    advance(session, BootStage::ipxe);
    return;
  }
  session.boot_file = boot_file_path(boot);
  if (choices_ && !session.mac.empty()) session.boot_choice = choices_->find(session.mac);
  // BIOS PCs boot through the firmware's driver whatever is chosen.
  session.snponly_missing = session.boot_choice && session.boot_choice->driver == BootDriver::snponly &&
                            sighting.architecture != 0 &&
                            to_lower_ascii(base_name(session.boot_file)) != "snponly-shim.efi";
  add_step(session, now, StepKind::dhcp_reply, StepSource::dhcp, "ProxyDHCP reply: " + boot);
  fold_last(session);
}

void BootSessions::tftp_missing(const std::string& ip, const std::string& file) noexcept {
  try {
    std::lock_guard lock(mutex_);
    const Moment now = this->now();
    BootSession* session = session_for_ip(ip, now);
    if (!session) return;
    settle(*session, now, false);
    const std::string name = bounded(file);
    const bool optional = is_optional_shim_file(file);
    const std::string& boot_file = session->boot_file.empty() ? context_.configured_boot_file : session->boot_file;
    const bool needed = !optional && is_boot_chain_file(file, boot_file);
    BootStep& step = add_step(*session, now, needed ? StepKind::missing : StepKind::probe, StepSource::tftp,
                              "TFTP " + name + (optional ? " not here (optional)" : " not found"));
    step.file = name;
    fold_last(*session);
  } catch (...) {
    drop();
  }
}

TransferTicket BootSessions::transfer_started(const std::string& ip, StepSource source, const std::string& file,
                                              std::uint64_t size, BootStage stage) noexcept {
  try {
    std::lock_guard lock(mutex_);
    const Moment now = this->now();
    BootSession* session = session_for_ip(ip, now);
    if (!session) return {};
    settle(*session, now, false);
    auto progress = std::make_shared<TransferProgress>(now.steady);
    BootStep& step = add_step(*session, now, StepKind::sending, source,
                              transfer_label(source, file) + " " + human_size(size) + ", sending");
    step.file = bounded(file);
    step.bytes = 0;
    step.size = size;
    step.started = now.steady;
    step.live = progress;
    transfers_[step.id] = session->serial;
    const bool boot_chain = source == StepSource::tftp || under_ipxeboot(file);
    advance(*session, boot_chain ? tftp_stage(file) : stage);
    if (source == StepSource::http && is_boot_route(file)) session->last_ipxe_sign = now.steady;
    return {step.id, size, std::move(progress)};
  } catch (...) {
    drop();
    return {};
  }
}

void BootSessions::transfer_ended(const TransferTicket& transfer, std::uint64_t bytes, bool size_probe) noexcept {
  if (transfer.step == 0) return;
  try {
    std::lock_guard lock(mutex_);
    auto owner = transfers_.find(transfer.step);
    if (owner == transfers_.end()) return;  // the session was dropped meanwhile
    auto found = sessions_.find(owner->second);
    transfers_.erase(owner);
    if (found == sessions_.end()) return;
    BootSession& session = found->second;
    auto step = std::find_if(session.steps.begin(), session.steps.end(),
                             [&](const BootStep& candidate) { return candidate.id == transfer.step; });
    if (step == session.steps.end()) return;  // pushed out by newer steps
    const Moment now = this->now();
    settle(session, now, false);
    const std::string label = transfer_label(step->source, step->file);
    step->bytes = bytes;
    step->live.reset();
    if (size_probe && bytes == 0) {
      step->kind = StepKind::probe;
      step->text = label + " size asked (" + human_size(transfer.size) + ")";
    } else if (bytes >= transfer.size) {
      step->kind = StepKind::sent;
      step->text = label + " " + human_size(transfer.size) + " sent";
      if (step->source == StepSource::http && is_boot_wim(step->file)) advance(session, BootStage::winpe);
    } else {
      step->kind = StepKind::stopped;
      step->text = label + " " + human_size(bytes) + " of " + human_size(transfer.size) + ", stopped";
    }
    step->at = now;
    session.last_seen = now;
    // A finished step moves to the end, so the steps stay in the order they ended.
    BootStep finished = std::move(*step);
    session.steps.erase(step);
    session.steps.push_back(std::move(finished));
    fold_last(session);
  } catch (...) {
    drop();
  }
}

void BootSessions::fetched(const FetchSighting& sighting) noexcept {
  try {
    std::lock_guard lock(mutex_);
    const Moment now = this->now();
    BootSession* session = session_for_ip(sighting.ip, now);
    if (!session) return;
    settle(*session, now, false);
    add_step(*session, now, StepKind::fetch, StepSource::http, bounded(sighting.text));
    fold_last(*session);
    session->last_ipxe_sign = now.steady;
    if (sighting.report_expected) session->report_expected = *sighting.report_expected;
    advance(*session, sighting.stage);
  } catch (...) {
    drop();
  }
}

void BootSessions::reported(const ReportSighting& sighting) noexcept {
  try {
    std::lock_guard lock(mutex_);
    take_report(sighting);
  } catch (...) {
    drop();
  }
}

// The report names the PC's adapters, so a new lease for the installed Windows still finds
// the session its network boot made.
void BootSessions::take_report(const ReportSighting& sighting) {
  const Moment now = this->now();
  BootSession* session = nullptr;
  for (const auto& mac : sighting.macs) {
    auto found = by_mac_.find(normal_mac(mac));
    if (found == by_mac_.end()) continue;
    session = &sessions_.at(found->second);
    join_ip(*session, sighting.ip, now);
    break;
  }
  if (!session) session = session_for_ip(sighting.ip, now);
  if (!session) return;
  settle(*session, now, false);
  session->computer_name = bounded(sighting.computer_name);
  session->manufacturer = bounded(sighting.manufacturer);
  session->model = bounded(sighting.model);
  session->serial_number = bounded(sighting.serial_number);
  session->result = bounded(sighting.result);
  add_step(*session, now, StepKind::report, StepSource::http,
           "report: " + (session->computer_name.empty() ? std::string("unnamed computer") : session->computer_name) +
               (session->result.empty() ? "" : ", " + session->result));
  advance(*session, BootStage::reported);
}

void BootSessions::choose_boot_drivers() noexcept {
  if (!choices_) return;
  try {
    std::lock_guard lock(mutex_);
    const Moment now = this->now();
    for (auto& [serial, session] : sessions_) {
      if (session.mac.empty() || session.boot_choice) continue;
      // The newest iPXE the firmware was sent, and nothing from iPXE since.
      const BootStep* sent = nullptr;
      for (auto step = session.steps.rbegin(); step != session.steps.rend() && !sent; ++step)
        if (step->kind == StepKind::sent && is_boot_chain_transfer(*step) &&
            to_lower_ascii(base_name(step->file)) == "ipxe.efi")
          sent = &*step;
      if (!sent || now.steady - sent->at.steady < ipxe_start_wait || session.last_ipxe_sign >= sent->at.steady)
        continue;
      ClientBootChoice choice{BootDriver::snponly, no_ipxe_start_reason,
                              utc_stamp(std::chrono::system_clock::to_time_t(now.wall)), false};
      choices_->set(session.mac, choice);
      session.boot_choice = choice;
    }
  } catch (...) {
    drop();
  }
}

BootSessions::View BootSessions::view_of(const BootSession& session, std::size_t steps_each, SteadyTime now) const {
  View view;
  view.step_total = session.steps.size();
  view.diagnosis = diagnosis_text(session, context_, now);
  BootSession& copy = view.session;
  copy.serial = session.serial;
  copy.mac = session.mac;
  copy.ip = session.ip;
  copy.architecture = session.architecture;
  copy.ipxe = session.ipxe;
  copy.http_boot = session.http_boot;
  copy.boot_file = session.boot_file;
  copy.boot_files_missing = session.boot_files_missing;
  copy.boot_choice = session.boot_choice;
  copy.snponly_missing = session.snponly_missing;
  copy.first_seen = session.first_seen;
  copy.last_seen = session.last_seen;
  copy.stage = session.stage;
  copy.attempt = session.attempt;
  copy.report_expected = session.report_expected;
  copy.computer_name = session.computer_name;
  copy.manufacturer = session.manufacturer;
  copy.model = session.model;
  copy.serial_number = session.serial_number;
  copy.result = session.result;
  const std::size_t first = session.steps.size() > steps_each ? session.steps.size() - steps_each : 0;
  copy.steps.assign(session.steps.begin() + static_cast<std::ptrdiff_t>(first), session.steps.end());
  return view;
}

std::vector<BootSessions::View> BootSessions::snapshot(std::size_t steps_each) const {
  std::vector<View> list;
  {
    std::lock_guard lock(mutex_);
    const SteadyTime now = clocks_.steady();
    list.reserve(sessions_.size());
    for (const auto& [serial, session] : sessions_) list.push_back(view_of(session, steps_each, now));
  }
  // Stuck clients first: they are what a technician watching a cart looks for.
  std::stable_sort(list.begin(), list.end(), [](const View& a, const View& b) {
    if (a.diagnosis.empty() != b.diagnosis.empty()) return !a.diagnosis.empty();
    if (a.session.last_seen.steady != b.session.last_seen.steady)
      return a.session.last_seen.steady > b.session.last_seen.steady;
    return a.session.serial > b.session.serial;
  });
  return list;
}

std::optional<BootSessions::View> BootSessions::find(std::uint64_t serial) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(serial);
  if (found == sessions_.end()) return std::nullopt;
  return view_of(found->second, max_steps, clocks_.steady());
}

std::size_t BootSessions::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::size_t BootSessions::index_size() const {
  std::lock_guard lock(mutex_);
  return by_mac_.size() + by_ip_.size() + transfers_.size();
}

}  // namespace tarnbeck
