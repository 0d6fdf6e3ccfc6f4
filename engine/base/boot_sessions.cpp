/*
 * Follows each booting client from its first request to its report, in memory. An observation
 * finds or starts a session by MAC or IP address, adds a step to it and may move its stage
 * forward. by_mac_ and by_ip_ hold serials that lead into sessions_, so joining or dropping a
 * session has to update them too. The public methods take mutex_, and the private helpers expect
 * it to be held already. Readers get copies with a diagnosis worked out at the time of reading.
 */
#include "base/boot_sessions.h"

#include <algorithm>

#include "base/boot_diagnosis.h"
#include "base/clock_text.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

using time_point = std::chrono::system_clock::time_point;

// Client-supplied texts (file names, computer names) are cut to this many bytes.
constexpr std::size_t longest_text = 120;

std::string bounded(const std::string& text) {
  if (text.size() <= longest_text) return text;
  // text[cut] is the first byte dropped. If it continues a character, the cut moves back to that
  // character's start: a two-byte character at bytes 119 and 120 is left out whole, giving 119
  // bytes and the dots.
  std::size_t cut = longest_text;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
  return text.substr(0, cut) + "...";
}

std::string size_text(std::uint64_t bytes) { return human_size(bytes); }

std::string utc(time_point when) { return utc_stamp(std::chrono::system_clock::to_time_t(when)); }

// What a TFTP file shows about the client: iPXE runs once it asks for its script.
BootStage tftp_stage(const std::string& file) {
  return to_lower_ascii(base_name(file)) == "autoexec.ipxe" ? BootStage::ipxe : BootStage::boot_program;
}

bool is_boot_wim(const std::string& file) { return to_lower_ascii(base_name(file)) == "boot.wim"; }

std::string transfer_label(StepSource source, const std::string& file) {
  const std::string name = bounded(base_name(file));
  return source == StepSource::tftp ? "TFTP " + name : name;
}

}  // namespace

const char* stage_name(BootStage stage) {
  switch (stage) {
    case BootStage::dhcp: return "dhcp";
    case BootStage::boot_program: return "boot-program";
    case BootStage::ipxe: return "ipxe";
    case BootStage::menu: return "menu";
    case BootStage::image: return "image";
    case BootStage::winpe: return "winpe";
    case BootStage::setup: return "setup";
    case BootStage::reported: return "reported";
  }
  return "dhcp";
}

BootSessions::BootSessions(std::string boot_file, int http_port, Clock clock)
    : boot_file_(std::move(boot_file)), http_port_(http_port), clock_(std::move(clock)) {
  // A caller may pass its own clock, which then governs both the recorded times and the waits in
  // the diagnosis.
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

// At the limit, the session silent for longest makes room. The eviction comes before the insert,
// so the new session cannot be the one chosen.
BootSession& BootSessions::new_session(time_point now) {
  if (sessions_.size() >= max_sessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.last_seen < b.second.last_seen;
    });
    forget(oldest->first);
  }
  BootSession& session = sessions_[next_serial_];
  // Serials only count up, so a transfer that outlives its session cannot match a later one.
  session.serial = next_serial_++;
  session.first_seen = session.last_seen = now;
  return session;
}

void BootSessions::forget(std::uint64_t serial) {
  auto found = sessions_.find(serial);
  if (found == sessions_.end()) return;
  const BootSession& session = found->second;
  // Another session may hold this address by now, and a session started by IP has an empty MAC. An
  // index entry goes only if it still names this serial.
  if (auto mac = by_mac_.find(session.mac); mac != by_mac_.end() && mac->second == serial) by_mac_.erase(mac);
  if (auto ip = by_ip_.find(session.ip); ip != by_ip_.end() && ip->second == serial) by_ip_.erase(ip);
  // Comes last, because session refers into the element erased here.
  sessions_.erase(found);
}

// An empty ip never enters the index, so a call with one starts a new session.
BootSession& BootSessions::session_for_ip(const std::string& ip, time_point now) {
  if (auto found = by_ip_.find(ip); found != by_ip_.end()) return sessions_.at(found->second);
  BootSession& session = new_session(now);
  join_ip(session, ip);
  return session;
}

BootSession& BootSessions::session_for_mac(const std::string& mac, time_point now) {
  if (auto found = by_mac_.find(mac); found != by_mac_.end()) return sessions_.at(found->second);
  BootSession& session = new_session(now);
  session.mac = mac;
  by_mac_[mac] = session.serial;
  return session;
}

// An address belongs to one session: a client that takes over an address takes it from
// whichever session had it, and a session that moves to a new address leaves the old one.
void BootSessions::join_ip(BootSession& session, const std::string& ip) {
  // A request without an address leaves the one already known in place.
  if (ip.empty() || session.ip == ip) return;
  if (auto old = by_ip_.find(session.ip); old != by_ip_.end() && old->second == session.serial) by_ip_.erase(old);
  session.ip = ip;
  // try_emplace leaves an existing entry alone, so holder still names the former owner until it is
  // overwritten below.
  auto [holder, inserted] = by_ip_.try_emplace(ip, session.serial);
  if (inserted) return;
  auto other = sessions_.find(holder->second);
  holder->second = session.serial;
  if (other == sessions_.end()) return;
  // A session started by the address alone was this client before its DHCP request was seen:
  // its steps join this session's.
  if (other->second.mac.empty()) {
    // Moved out first, since erasing the entry would destroy the steps.
    BootSession taken = std::move(other->second);
    sessions_.erase(other);
    session.first_seen = std::min(session.first_seen, taken.first_seen);
    session.steps.insert(session.steps.begin(), taken.steps.begin(), taken.steps.end());
    // Ids rise in the order steps were added, so ids 3 and 5 from one session and 4 from the other
    // become 3, 4, 5. Trimming at the front then drops the lowest ids.
    std::stable_sort(session.steps.begin(), session.steps.end(),
                     [](const BootStep& a, const BootStep& b) { return a.id < b.id; });
    while (session.steps.size() > max_steps) session.steps.pop_front();
    session.stage = std::max(session.stage, taken.stage);
  } else {
    // The former owner keeps its MAC and steps. Were its ip left set, the early return above would
    // stop it from claiming the address again later.
    other->second.ip.clear();
  }
}

// Every new step renews last_seen, which restarts the diagnosis waits and keeps the session from
// being the next one dropped. At the limit the front step goes, even one still sending. The
// returned reference lets callers fill in the file and sizes.
BootStep& BootSessions::add_step(BootSession& session, time_point now, StepKind kind, StepSource source,
                                 std::string text) {
  if (session.steps.size() >= max_steps) session.steps.pop_front();
  BootStep& step = session.steps.emplace_back();
  step.id = next_step_++;
  step.time = now;
  step.kind = kind;
  step.source = source;
  step.text = std::move(text);
  session.last_seen = now;
  return step;
}

// The stage only rises here: a menu request from a session already at winpe leaves it at winpe.
// The ipxe flag depends on the stage passed in, not on the session's, and is never cleared here.
void BootSessions::advance(BootSession& session, BootStage stage) {
  session.stage = std::max(session.stage, stage);
  if (stage >= BootStage::ipxe && stage < BootStage::winpe) session.ipxe = true;
}

void BootSessions::dhcp(const DhcpSighting& sighting) {
  std::lock_guard lock(mutex_);
  const time_point now = clock_();
  // Cut before the lookup, so the index key and the stored MAC stay the same text.
  BootSession& session = session_for_mac(bounded(sighting.mac), now);
  join_ip(session, sighting.ip);
  session.architecture = sighting.architecture;
  // Overwritten by each request: a restarted PC's firmware sets it back to false, which the
  // diagnosis needs to tell a firmware reply from an iPXE one.
  session.ipxe = sighting.ipxe;
  if (!sighting.answered) {
    add_step(session, now, StepKind::dhcp_ignored, StepSource::dhcp,
             "ProxyDHCP ignored: architecture " + std::to_string(sighting.architecture) + " is not answered");
    return;
  }
  const std::string boot = bounded(sighting.boot_file);
  if (sighting.ipxe) {
    add_step(session, now, StepKind::dhcp_reply, StepSource::dhcp, "ProxyDHCP reply to iPXE: " + boot);
    advance(session, BootStage::ipxe);
    return;
  }
  // The firmware asking again starts a new way through: a restart, or the next deployment.
  session.boot_file = boot;
  // advance() cannot go back, so the reset is done directly. Without it a PC restarted after WinPE
  // would stay at winpe and could get the Windows Setup diagnosis.
  if (session.stage > BootStage::boot_program) session.stage = BootStage::dhcp;
  add_step(session, now, StepKind::dhcp_reply, StepSource::dhcp, "ProxyDHCP reply: " + boot);
}

void BootSessions::tftp_missing(const std::string& ip, const std::string& file) {
  std::lock_guard lock(mutex_);
  const time_point now = clock_();
  BootSession& session = session_for_ip(ip, now);
  const bool optional = is_optional_shim_file(file);
  // As a probe, an optional file does not count as missing; it even shows that the shim is
  // running, since the boot program is then no longer the last step.
  BootStep& step = add_step(session, now, optional ? StepKind::probe : StepKind::missing, StepSource::tftp,
                            "TFTP " + bounded(file) + (optional ? " not here (optional)" : " not found"));
  step.file = bounded(file);
}

BootSessions::Transfer BootSessions::transfer_started(const std::string& ip, StepSource source, const std::string& file,
                                                      std::uint64_t size, BootStage stage) {
  std::lock_guard lock(mutex_);
  const time_point now = clock_();
  BootSession& session = session_for_ip(ip, now);
  BootStep& step = add_step(session, now, StepKind::sending, source,
                            transfer_label(source, file) + " " + size_text(size) + ", sending");
  step.file = bounded(file);
  // Stays 0 until transfer_ended, as this store is told only of a transfer's start and end.
  step.bytes = 0;
  step.size = size;
  // The stage argument is ignored for TFTP; the file name decides.
  if (source == StepSource::tftp) advance(session, tftp_stage(file));
  if (source != StepSource::tftp) advance(session, stage);
  // Identifies the step by numbers and not by reference, because the session or step may be gone
  // when the transfer ends.
  return {session.serial, step.id, size};
}

void BootSessions::transfer_ended(const Transfer& transfer, std::uint64_t bytes, bool size_probe) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(transfer.session);
  if (found == sessions_.end()) return;  // the session was dropped meanwhile
  BootSession& session = found->second;
  auto step = std::find_if(session.steps.begin(), session.steps.end(),
                           [&](const BootStep& candidate) { return candidate.id == transfer.step; });
  // The step may have been pushed out by newer ones while the transfer ran.
  if (step == session.steps.end()) return;
  const time_point now = clock_();
  const std::string label = transfer_label(step->source, step->file);
  step->bytes = bytes;
  // Both conditions are needed: a size question that still moved bytes is judged as an ordinary
  // transfer below. An empty file without the probe flag counts as sent, as 0 >= 0.
  if (size_probe && bytes == 0) {
    step->kind = StepKind::probe;
    step->text = label + " size asked (" + size_text(transfer.size) + ")";
  } else if (bytes >= transfer.size) {
    step->kind = StepKind::sent;
    step->text = label + " " + size_text(transfer.size) + " sent";
    // A complete boot.wim over HTTP is taken as the start of WinPE. One that stopped, or came over
    // TFTP, does not move the stage there.
    if (step->source == StepSource::http && is_boot_wim(step->file)) advance(session, BootStage::winpe);
  } else {
    step->kind = StepKind::stopped;
    step->text = label + " " + size_text(bytes) + " of " + size_text(transfer.size) + ", stopped";
  }
  // The time becomes that of the end, so a long download does not use up the diagnosis wait.
  step->time = now;
  session.last_seen = now;
  // A finished step moves to the end, so the steps stay in the order they ended.
  BootStep finished = std::move(*step);
  // Erasing invalidates step, so its content was moved out above. If A and B are both sending and
  // A ends first, the order becomes B, A.
  session.steps.erase(step);
  session.steps.push_back(std::move(finished));
}

void BootSessions::fetched(const std::string& ip, const std::string& text, BootStage stage) {
  std::lock_guard lock(mutex_);
  const time_point now = clock_();
  BootSession& session = session_for_ip(ip, now);
  // No rule tests for a fetch step, so one ends a diagnosis about iPXE not reaching HTTP; only the
  // WinPE rule, which goes by stage, can still apply.
  add_step(session, now, StepKind::fetch, StepSource::http, bounded(text));
  advance(session, stage);
}

// The session is found by IP address alone. Without a name or result the step reads "report:
// unnamed computer".
void BootSessions::reported(const std::string& ip, const std::string& computer_name, const std::string& result) {
  std::lock_guard lock(mutex_);
  const time_point now = clock_();
  BootSession& session = session_for_ip(ip, now);
  session.computer_name = bounded(computer_name);
  session.result = bounded(result);
  add_step(session, now, StepKind::report, StepSource::http,
           "report: " + (session.computer_name.empty() ? std::string("unnamed computer") : session.computer_name) +
               (session.result.empty() ? "" : ", " + session.result));
  // Leaving winpe ends the Windows Setup diagnosis for this session.
  session.stage = BootStage::reported;
}

std::vector<std::pair<BootSession, std::string>> BootSessions::snapshot() const {
  std::vector<std::pair<BootSession, std::string>> list;
  {
    std::lock_guard lock(mutex_);
    // One moment for the whole list, so all sessions are judged against the same time.
    const time_point now = clock_();
    list.reserve(sessions_.size());
    for (const auto& [serial, session] : sessions_)
      list.emplace_back(session, diagnose(session, now, boot_file_, http_port_));
  }
  // The list is a copy, so sorting needs no lock and does not hold up the services that record
  // events.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    // Newest activity first; at equal times the later started session leads, which keeps the order
    // steady between calls.
    return a.first.last_seen != b.first.last_seen ? a.first.last_seen > b.first.last_seen
                                                  : a.first.serial > b.first.serial;
  });
  return list;
}

JsonObject BootSessions::clients_document() const {
  JsonObject clients = JsonObject::array();
  for (const auto& [session, diagnosis] : snapshot()) {
    JsonObject steps = JsonObject::array();
    for (const auto& step : session.steps) {
      JsonObject item = {{"time_utc", utc(step.time)}, {"text", step.text}};
      // Only transfer steps carry a size, so the other steps get neither counter.
      if (step.size) {
        item["bytes"] = step.bytes.value_or(0);
        item["size"] = *step.size;
      }
      steps.push_back(std::move(item));
    }
    JsonObject client;
    client["mac"] = session.mac;
    client["ip"] = session.ip;
    // Stays an empty value until a DHCP request has told the architecture, so it cannot be
    // mistaken for code 0, BIOS.
    client["architecture"] = session.architecture ? JsonObject(*session.architecture) : JsonObject();
    client["client"] = session.ipxe ? "ipxe" : "firmware";
    client["first_seen_utc"] = utc(session.first_seen);
    client["last_seen_utc"] = utc(session.last_seen);
    client["stage"] = stage_name(session.stage);
    client["computer_name"] = session.computer_name;
    client["result"] = session.result;
    client["steps"] = std::move(steps);
    client["diagnosis"] = diagnosis;
    clients.push_back(std::move(client));
  }
  return {{"clients", std::move(clients)}};
}

std::size_t BootSessions::session_count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// A client known by both MAC and IP counts twice, so this can exceed session_count().
std::size_t BootSessions::index_size() const {
  std::lock_guard lock(mutex_);
  return by_mac_.size() + by_ip_.size();
}

}  // namespace tarnbeck
