/*
 * Turns boot session views into the JSON that lists clients, with their recent steps and any
 * running transfer. One set of fields is built per client, then steps are attached: a limited tail
 * for the list, the full history for a single client. The list builder measures each client as it
 * goes and strips steps from the end when the total is too large. A mutex-guarded cache hands the
 * finished list to readers and rebuilds it once it is too old, while single-client lookups bypass
 * it.
 */
#include "sessions/clients_document.h"

#include <algorithm>
#include <cmath>

#include "base/clock_text.h"
#include "base/text.h"

namespace tarnbeck {
namespace {

std::string utc(WallTime when) { return utc_stamp(std::chrono::system_clock::to_time_t(when)); }

std::string local(WallTime when, const char* form) {
  return local_stamp(std::chrono::system_clock::to_time_t(when), form);
}

double seconds_between(SteadyTime from, SteadyTime to) { return std::chrono::duration<double>(to - from).count(); }

// A step takes one of three shapes: text only when it has no size, text with final byte counts
// when the transfer is no longer live, or a label composed here from the live counter.
JsonObject step_json(const BootStep& step, SteadyTime now) {
  JsonObject item = {{"time_utc", utc(step.at.wall)}, {"time_local", local(step.at.wall, "%H:%M:%S")}};
  if (step.repeats > 1) item["count"] = step.repeats;
  if (!step.size) {
    item["text"] = step.text;
    return item;
  }
  const std::uint64_t size = *step.size;
  if (!step.live) {
    item["text"] = step.text;
    // A missing count becomes 0, and the cap keeps bytes from exceeding size.
    item["bytes"] = std::min(step.bytes.value_or(0), size);
    item["size"] = size;
    return item;
  }
  // A transfer still running: what has gone so far, read from the transfer itself.
  const std::uint64_t bytes = std::min(step.live->bytes(), size);
  item["text"] =
      transfer_label(step.source, step.file) + " " + human_size(bytes) + " of " + human_size(size) + ", sending";
  item["bytes"] = bytes;
  item["size"] = size;
  item["live"] = true;
  const double elapsed = seconds_between(step.started, now);
  // Waiting a full second avoids a wild early rate, and requiring bytes avoids dividing by zero
  // below. With 3,000,000 of 10,000,000 bytes after 2 seconds, the rate is 1,500,000 and the 4.67
  // seconds left round up to 5.
  if (elapsed >= 1.0 && bytes > 0) {
    const double rate = static_cast<double>(bytes) / elapsed;
    item["bytes_per_second"] = static_cast<std::uint64_t>(rate);
    item["seconds_left"] = static_cast<std::uint64_t>(std::ceil(static_cast<double>(size - bytes) / rate));
  }
  return item;
}

JsonObject steps_json(const std::deque<BootStep>& steps, std::size_t count, SteadyTime now) {
  JsonObject list = JsonObject::array();
  // With 25 steps and a count of 10 this starts at index 15. The comparison comes first because
  // the unsigned subtraction would wrap on a shorter list.
  const std::size_t first = steps.size() > count ? steps.size() - count : 0;
  for (std::size_t at = first; at < steps.size(); ++at) list.push_back(step_json(steps[at], now));
  return list;
}

JsonObject client_fields(const BootSessions::View& view, SteadyTime now) {
  const BootSession& session = view.session;
  // The wall time of the last step comes from the steady time since it, so a clock step after it
  // does not move it.
  const auto quiet = std::max(SteadyTime::duration::zero(), now - session.last_seen.steady);
  JsonObject client;
  client["id"] = session.serial;
  client["mac"] = session.mac;
  client["ip"] = session.ip;
  // An unknown architecture is written as null, so the key is present either way.
  client["architecture"] = session.architecture ? JsonObject(*session.architecture) : JsonObject();
  // The iPXE that HTTP Boot started asks with the PXE code of its architecture.
  std::string architecture_name = session.architecture ? client_architecture_name(*session.architecture) : "";
  if (session.http_boot && session.architecture && !is_http_boot_architecture(*session.architecture))
    architecture_name += " HTTP Boot";
  client["architecture_name"] = architecture_name;
  client["http_boot"] = session.http_boot;
  client["client"] = session.ipxe ? "ipxe" : "firmware";
  client["boot_program"] = session.boot_file;
  client["boot_program_reason"] = session.boot_choice ? session.boot_choice->reason : "";
  client["first_seen_utc"] = utc(session.first_seen.wall);
  client["last_seen_utc"] = utc(session.last_seen.wall);
  client["last_seen_local"] = local(session.last_seen.wall, "%Y-%m-%d %H:%M:%S");
  // The clamp to zero above matters when a step is recorded after `now` was read, which would
  // otherwise give a negative age.
  client["seconds_since_last_step"] = std::chrono::duration_cast<std::chrono::seconds>(quiet).count();
  client["stage"] = stage_name(session.stage);
  client["computer_name"] = session.computer_name;
  client["manufacturer"] = session.manufacturer;
  client["model"] = session.model;
  client["serial_number"] = session.serial_number;
  client["result"] = session.result;
  client["diagnosis"] = view.diagnosis;
  client["steps_total"] = view.step_total;
  return client;
}

}  // namespace

JsonObject client_json(const BootSessions::View& view, SteadyTime now) {
  JsonObject client = client_fields(view, now);
  client["steps"] = steps_json(view.session.steps, view.session.steps.size(), now);
  return client;
}

ClientsDocument build_clients_document(const std::vector<BootSessions::View>& views, std::uint64_t dropped_events,
                                       SteadyTime now, std::size_t byte_limit) {
  std::vector<JsonObject> clients;
  std::vector<std::size_t> sizes;
  clients.reserve(views.size());
  std::size_t total = 0;
  std::size_t diagnosed = 0;
  for (const auto& view : views) {
    JsonObject client = client_fields(view, now);
    client["steps"] = steps_json(view.session.steps, listed_steps, now);
    // The replace handler substitutes invalid UTF-8, where the default would throw. The extra byte
    // is for the comma between clients.
    sizes.push_back(client.dump(-1, ' ', false, JsonObject::error_handler_t::replace).size() + 1);
    total += sizes.back();
    clients.push_back(std::move(client));
    if (!view.diagnosis.empty()) ++diagnosed;
  }
  // The end of the list gives up its steps first: stuck and recent clients come first.
  constexpr std::size_t wrapper = 128;
  // With a limit of 1,048,576 and a total of 1,050,000, cutting the last client from 3,000 to 700
  // bytes gives 1,047,700. Adding the wrapper still fits, so the loop stops there.
  for (std::size_t at = clients.size(); at > 0 && total + wrapper > byte_limit; --at) {
    JsonObject& client = clients[at - 1];
    client["steps"] = JsonObject::array();
    client["steps_left_out"] = true;
    const std::size_t size = client.dump(-1, ' ', false, JsonObject::error_handler_t::replace).size() + 1;
    total = total - sizes[at - 1] + size;
  }
  ClientsDocument document;
  document.value = {{"clients", JsonObject::array()}, {"diagnosed", diagnosed}, {"dropped_events", dropped_events}};
  for (auto& client : clients) document.value["clients"].push_back(std::move(client));
  document.json =
      std::make_shared<const std::string>(document.value.dump(-1, ' ', false, JsonObject::error_handler_t::replace));
  return document;
}

ClientsDocuments::ClientsDocuments(std::shared_ptr<const BootSessions> sessions, std::chrono::milliseconds keep)
    : sessions_(std::move(sessions)), keep_(keep) {}

std::shared_ptr<const ClientsDocument> ClientsDocuments::current() {
  // Held through the build, so callers arriving together wait for one document instead of each
  // building their own.
  std::lock_guard lock(mutex_);
  const SteadyTime now = sessions_->steady_now();
  if (cached_ && now >= built_ && now - built_ < keep_) return cached_;
  cached_ = std::make_shared<const ClientsDocument>(
      build_clients_document(sessions_->snapshot(listed_steps), sessions_->dropped_events(), now));
  // This is the time read before the snapshot, so the age also covers the build.
  built_ = now;
  return cached_;
}

std::optional<JsonObject> ClientsDocuments::client(std::uint64_t serial) const {
  auto view = sessions_->find(serial);
  if (!view) return std::nullopt;
  return client_json(*view, sessions_->steady_now());
}

std::pair<std::size_t, std::size_t> ClientsDocuments::counts() {
  auto document = current();
  const auto& value = document->value;
  // Trimming removes steps but no clients, so the array size is still the full count.
  return {value["clients"].size(), value["diagnosed"].get<std::size_t>()};
}

}  // namespace tarnbeck
