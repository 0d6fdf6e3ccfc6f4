/*
 * Turns the suite link record into JSON text and back, and keeps it on disk. Loading reads the
 * file, parses it and, when the identifier is missing, creates one and saves the record straight
 * away so that later loads return the same identifier. Saving goes through a backup and an atomic
 * write. Failures come back as texts, with nullopt for success.
 */
#include "core/link_record.h"

#include <chrono>
#include <cstdio>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/link_record_members.h"
#include "base/text.h"
#include "core/config_file.h"
#include "core/utf8_path.h"
#include "platform/shared_file.h"

namespace tarnbeck::desktop {

namespace fs = std::filesystem;

fs::path link_record_path(const std::string& program_data, const fs::path& root) {
  std::string base = trim(program_data);
  fs::path folder = base.empty() ? root : fs::path(base);
  return folder / "Halcrest Suite" / "Tarnbeck" / "link.json";
}

std::string link_record_text(const LinkRecord& record) {
  nlohmann::ordered_json object;
  object[link_member::site_url] = record.site_url;
  object[link_member::protected_token] = record.protected_token;
  object[link_member::installation_id] = record.installation_id;
  if (!record.site_name.empty()) object[link_member::site_name] = record.site_name;
  return object.dump(2) + "\r\n";
}

// The record is reset first. On a wrong member type the members handled earlier stay filled, so
// use the record only on success.
Failure parse_link_record(const std::string& text, LinkRecord& record) {
  record = {};
  if (text.empty()) return std::nullopt;
  // Exceptions are turned off here, so bad JSON yields a discarded value that must be tested
  // before any other use.
  nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (object.is_discarded()) return "link.json is not valid JSON";
  if (!object.is_object()) return "link.json does not hold a JSON object";
  std::pair<const char*, std::string*> members[] = {{link_member::site_url, &record.site_url},
                                                    {link_member::protected_token, &record.protected_token},
                                                    {link_member::installation_id, &record.installation_id},
                                                    {link_member::site_name, &record.site_name}};
  for (auto [name, value] : members) {
    auto found = object.find(name);
    // A null member counts as absent and leaves its field empty.
    if (found == object.end() || found->is_null()) continue;
    if (!found->is_string()) return std::string("link.json member ") + name + " is not a text";
    *value = found->get<std::string>();
  }
  return std::nullopt;
}

std::string new_installation_id(const RandomBytes& random) {
  std::vector<std::uint8_t> b;
  try {
    b = random(16);
  } catch (const std::exception&) {
  }
  // Covers both a throwing source and one that returns the wrong number of bytes; the indexing
  // below needs exactly 16.
  if (b.size() != 16) {
    auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    return "tarnbeck-" + std::to_string(now.count());
  }
  // Sets the version and variant bits of the UUID: a byte of ff becomes 4f here and bf in the next
  // step.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  // 32 hex digits, 4 hyphens and the closing zero make 37.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

Failure load_link_record(const fs::path& file, const RandomBytes& random, LinkRecord& record) {
  record = {};
  std::error_code error;
  auto in = platform::open_for_reading(file, error);
  std::string text;
  if (in) {
    text.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
  } else {
    std::error_code status;
    // Only a file known to be absent goes on as an empty record. One that exists but cannot be
    // opened, or whose state cannot be determined, is an error; otherwise a new record would be
    // saved over it.
    if (fs::exists(file, status) || status) return path_utf8(file) + ": " + error.message();
  }
  if (Failure failure = parse_link_record(text, record)) return failure;
  if (record.installation_id.empty()) {
    record.installation_id = new_installation_id(random);
    save_link_record(file, record);
  }
  return std::nullopt;
}

Failure save_link_record(const fs::path& file, const LinkRecord& record) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return path_utf8(file.parent_path()) + ": " + error.message();
  // Must come before the write, while the old record is still in place.
  back_up_file(file);
  return write_file_atomically(file, link_record_text(record));
}

}  // namespace tarnbeck::desktop
