/*
 * Writes the record that links this installation to a suite site, and empties it again on
 * unlinking. Both operations go through write_record, which reads the earlier record for the
 * identifier and site name, builds a new object and replaces the file. Saving first checks the
 * token and protects it where the platform can, so a failure there leaves the earlier record
 * untouched.
 */
#include "link/suite_link_record.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/json_files.h"
#include "base/link_record_members.h"
#include "base/paths.h"
#include "base/token_encoding.h"
#include "link/halcrest_connection.h"
#include "platform/data_protection.h"
#include "platform/owner_only.h"
#include "platform/secure_random.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

constexpr const char* clear_token = "connection_token";

enum class SiteName { kept, dropped };

// Expects token_text in its stored form, already protected where the host does that. The caller's
// identifier comes before the one in the file, and a new one is made only when neither is
// supported.
void write_record(const fs::path& file, const std::string& site_url, const std::string& token_text,
                  SiteName site_name_rule, const std::string& known_installation_id = "") {
  // The earlier record is read as the engine reads it, whatever names an older version used. An
  // identifier the engine would refuse is replaced, or the link would never work.
  const RecordedLink previous = recorded_link(load_json_object(file));
  std::string installation_id =
      supported_installation_id(known_installation_id) ? known_installation_id : previous.installation_id;
  if (!supported_installation_id(installation_id)) installation_id = new_installation_id();
  const std::string site_name = site_name_rule == SiteName::kept ? previous.site_name : "";

  // Starting from an empty object drops old spellings and the other token member; only what is set
  // below survives.
  JsonObject record = JsonObject::object();
  record[link_member::site_url] = site_url;
  record[platform::has_data_protection() ? link_member::protected_token : clear_token] = token_text;
  record[link_member::installation_id] = installation_id;
  if (!site_name.empty()) record[link_member::site_name] = site_name;

  fs::path folder = file.parent_path();
  std::error_code error;
  // Permissions are narrowed only on a folder made here; one that exists keeps its own.
  if (!fs::exists(folder, error)) {
    fs::create_directories(folder, error);
    if (!error) error = platform::make_owner_only(folder);
    if (error) throw std::system_error(error, "Could not create " + path_text(folder));
  }
  write_private_file(file, record.dump(2) + "\n");
}

}  // namespace

std::string new_installation_id() {
  try {
    std::vector<std::uint8_t> b = platform::secure_random_bytes(16);
    // These two bytes carry the UUID version and variant: 0xab in b[6] becomes 0x4b, and 0xff in
    // b[8] becomes 0xbf.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    // 32 digits, 4 hyphens and the closing null.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
  } catch (const std::exception&) {
    auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
    return "tarnbeck-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count());
  }
}

void save_suite_link(const fs::path& file, const std::string& site_url, const std::string& token,
                     const std::string& installation_id) {
  // A token the engine could not send would be saved as a link that never connects.
  if (!sendable_token(token))
    throw std::runtime_error(
        "The Suite connection token holds line breaks, control characters or bytes that are not UTF-8; copy it "
        "again from Halcrest > Suite Connection.");
  std::string stored = token;
  if (platform::has_data_protection()) {
    auto blob = platform::protect_user_data(token);
    if (!blob) throw std::runtime_error("Could not protect the connection token: Windows Data Protection failed");
    // The protected blob is binary, so it needs a text form to fit in JSON.
    stored = base64_encode(*blob, Base64Alphabet::standard);
  }
  write_record(file, site_url, stored, SiteName::kept, installation_id);
}

// The empty token is passed on as it is, without protection, under the member name this host uses.
void clear_suite_link(const fs::path& file) { write_record(file, "", "", SiteName::dropped); }

}  // namespace tarnbeck
