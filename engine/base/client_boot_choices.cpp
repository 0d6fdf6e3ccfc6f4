/*
 * Keeps a boot driver choice per client in a JSON file that several processes may read and write.
 * Lookups first compare the file's time and size with those of the last read and load it again
 * when they differ; a change reads the file, alters one entry, trims the map to its limit and
 * saves it whole. One mutex guards the map and the recorded time and size. It is taken in the
 * public methods, so load() and reload_if_changed() must run with it held.
 */
#include "base/client_boot_choices.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/json_files.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/settings.h"

namespace tarnbeck {
namespace {

std::optional<BootDriver> driver_named(const std::string& name) {
  if (name == "ipxe") return BootDriver::ipxe;
  if (name == "snponly") return BootDriver::snponly;
  return std::nullopt;
}

std::string text_member(const JsonObject& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

}  // namespace

const char* boot_driver_name(BootDriver driver) { return driver == BootDriver::snponly ? "snponly" : "ipxe"; }

// Separators are skipped wherever they stand, so "aabbccddeeff" gives "AA:BB:CC:DD:EE:FF" too.
// Another character, or a count other than 12 digits, gives an empty string, which callers take as
// no address.
std::string normal_mac(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)))
      digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else if (c != ':' && c != '-')
      return "";
  }
  if (digits.size() != 12) return "";
  std::string mac;
  for (std::size_t at = 0; at < digits.size(); at += 2) mac += (at ? ":" : "") + digits.substr(at, 2);
  return mac;
}

std::filesystem::path client_boot_choices_path() { return app_dir() / "data" / "client-boot.json"; }

ClientBootChoices::ClientBootChoices(std::filesystem::path file) : file_(std::move(file)) {}

void ClientBootChoices::load() {
  choices_.clear();
  const JsonObject stored = load_json_object(file_);
  auto clients = stored.find("clients");
  if (clients == stored.end() || !clients->is_object()) return;
  for (const auto& [key, value] : clients->items()) {
    const std::string mac = normal_mac(key);
    auto driver = value.is_object() ? driver_named(text_member(value, "program")) : std::nullopt;
    if (mac.empty() || !driver) continue;  // an entry edited beyond reading is no choice
    choices_[mac] = {*driver, text_member(value, "reason"), text_member(value, "time_utc"),
                     text_member(value, "set_by") == "technician"};
  }
}

void ClientBootChoices::reload_if_changed() {
  std::error_code error;
  // Time and size are taken before the read, so a write that lands in between differs from them at
  // the next call and is read then.
  const auto time = std::filesystem::last_write_time(file_, error);
  const auto size = error ? 0 : std::filesystem::file_size(file_, error);
  if (error) {
    // The file is gone or cannot be examined: its choices no longer count, and with no recorded
    // time it is read as soon as it is back.
    if (loaded_time_) choices_.clear();
    loaded_time_.reset();
    return;
  }
  if (loaded_time_ == time && loaded_size_ == size) return;
  load();
  loaded_time_ = time;
  loaded_size_ = size;
}

std::optional<ClientBootChoice> ClientBootChoices::find(const std::string& mac) {
  std::lock_guard lock(mutex_);
  reload_if_changed();
  auto found = choices_.find(normal_mac(mac));
  if (found == choices_.end()) return std::nullopt;
  return found->second;
}

std::size_t ClientBootChoices::count(BootDriver driver) {
  std::lock_guard lock(mutex_);
  reload_if_changed();
  return static_cast<std::size_t>(std::count_if(choices_.begin(), choices_.end(),
                                                [driver](const auto& entry) { return entry.second.driver == driver; }));
}

void ClientBootChoices::set(const std::string& mac, const std::optional<ClientBootChoice>& choice) {
  const std::string key = normal_mac(mac);
  if (key.empty()) throw std::runtime_error("\"" + mac + "\" is not a hardware address such as AA:BB:CC:DD:EE:FF");
  std::lock_guard lock(mutex_);
  // What another process wrote meanwhile stays: the file is read again just before the change.
  load();
  if (choice)
    choices_[key] = *choice;
  else
    choices_.erase(key);
  while (choices_.size() > max_entries) {
    // The times compare as text, which follows their order because the UTC form has a fixed width;
    // an entry without a time sorts first and goes first.
    auto oldest = std::min_element(choices_.begin(), choices_.end(),
                                   [](const auto& a, const auto& b) { return a.second.time_utc < b.second.time_utc; });
    choices_.erase(oldest);
  }
  JsonObject clients = JsonObject::object();
  for (const auto& [address, entry] : choices_)
    clients[address] = {{"program", boot_driver_name(entry.driver)},
                        {"reason", entry.reason},
                        {"time_utc", entry.time_utc},
                        {"set_by", entry.by_technician ? "technician" : "engine"}};
  // Written from the map, so an entry that load() passed over is gone from the file after this.
  save_json_object(file_, {{"clients", clients}});
  std::error_code error;
  loaded_time_ = std::filesystem::last_write_time(file_, error);
  loaded_size_ = error ? 0 : std::filesystem::file_size(file_, error);
}

}  // namespace tarnbeck
