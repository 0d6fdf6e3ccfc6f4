/*
 * Searches the candidate files for a link record, brings its member names to one spelling and
 * turns the values into a checked connection. find_record makes the choice for both
 * load_halcrest_connection and chosen_link_record, so the two agree on the file. Loading then
 * trims the address, settles on a clear or decrypted token, and gives back an empty connection
 * with a warning when a required value is missing or the ID is malformed. No state is kept between
 * calls; the files are read again.
 */
#include "link/halcrest_connection.h"

#include <algorithm>
#include <regex>

#include "base/link_record_members.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/text.h"
#include "base/token_encoding.h"
#include "base/utf8.h"
#include "link/link_places.h"
#include "platform/data_protection.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// The accepted member names of each value, in order of preference.
const std::vector<std::string> site_url_names = {link_member::site_url, "website", "siteurl"};
// Lookups run on normalised names, so an entry in these lists must be lower case with underscores;
// "Install-ID" is found as install_id.
const std::vector<std::string> installation_id_names = {link_member::installation_id, "install_id", "installationid"};
const std::vector<std::string> clear_token_names = {"connection_token", "token", "connectiontoken"};
const std::vector<std::string> protected_token_names = {link_member::protected_token, "protectedtoken"};
const std::vector<std::string> site_name_names = {link_member::site_name, "business_name"};

// The site name lists are left out, so an object with just a site name is not taken for a link
// record. A member that is present but null still counts.
bool has_link_member(const JsonObject& record) {
  for (const auto* names : {&site_url_names, &installation_id_names, &clear_token_names, &protected_token_names})
    for (const std::string& name : *names)
      if (record.contains(name)) return true;
  return false;
}

JsonObject with_normal_names(const JsonObject& record) {
  JsonObject normal = JsonObject::object();
  for (const auto& [name, value] : record.items()) {
    std::string key = to_lower_ascii(name);
    std::replace(key.begin(), key.end(), '-', '_');
    // When two members end up with the same name, such as "Site-URL" and "site_url", the one
    // iterated first is kept.
    if (!normal.contains(key)) normal[key] = value;
  }
  return normal;
}

// The first present, non-empty value among the names, as trimmed text.
std::string first_value(const JsonObject& record, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto found = record.find(name);
    if (found == record.end() || found->is_null()) continue;
    // Trimming comes before the emptiness test, so a value of blanks also falls through to the
    // next name.
    std::string value = trim(json_text(*found));
    if (!value.empty()) return value;
  }
  return "";
}

// Braces need not be paired: "{abc" and "{abc}" both give "abc", while braces inside the ID stay.
std::string without_braces(std::string id) {
  while (!id.empty() && (id.front() == '{' || id.front() == '}')) id.erase(0, 1);
  while (!id.empty() && (id.back() == '{' || id.back() == '}')) id.pop_back();
  return id;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
  return joined;
}

// The record here is already normalised, so first_value can search it directly.
struct FoundRecord {
  JsonObject record;
  fs::path file;
};

// Returns at once on a record with both site URL and installation ID, and otherwise the first
// partial one. The token plays no part in the choice, so a complete record without a token is
// still chosen ahead of later files.
std::optional<FoundRecord> find_record() {
  std::optional<FoundRecord> fallback;
  for (const fs::path& file : halcrest_connection_candidates()) {
    std::error_code error;
    // With an error code the check does not throw on an unreadable path; the file is just passed
    // over.
    if (!fs::is_regular_file(file, error)) continue;
    auto record = normalise_connection_record(load_json_object(file));
    if (!record) continue;
    FoundRecord found{std::move(*record), file};
    if (!first_value(found.record, site_url_names).empty() && !first_value(found.record, installation_id_names).empty())
      return found;
    if (!fallback) fallback = std::move(found);
  }
  return fallback;
}

}  // namespace

std::vector<fs::path> halcrest_connection_candidates() { return link_record_candidates(this_host_link_places()); }

std::optional<ChosenLinkRecord> chosen_link_record() {
  auto found = find_record();
  if (!found) return std::nullopt;
  return ChosenLinkRecord{found->file, first_value(found->record, site_url_names),
                          first_value(found->record, installation_id_names)};
}

// A site URL alone is enough here, so the list can include partial records that find_record passes
// over for a complete one.
std::vector<fs::path> link_records_naming_a_site() {
  std::vector<fs::path> files;
  for (const fs::path& file : halcrest_connection_candidates()) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) continue;
    auto record = normalise_connection_record(load_json_object(file));
    if (record && !first_value(*record, site_url_names).empty()) files.push_back(file);
  }
  return files;
}

std::optional<JsonObject> normalise_connection_record(const JsonObject& record) {
  if (!record.is_object()) return std::nullopt;
  JsonObject normal = with_normal_names(record);
  // A link member at this level ends the search, even an empty one; nested objects are looked at
  // just when there is none.
  if (has_link_member(normal)) return normal;
  // Goes depth first in member order. In {"link": {"meta": 1, "inner": {"siteurl": ...}}} it
  // enters link, skips the number and returns inner. Arrays are not entered.
  for (const auto& [name, value] : record.items()) {
    if (!value.is_object()) continue;
    if (auto nested = normalise_connection_record(value)) return nested;
  }
  return std::nullopt;
}

RecordedLink recorded_link(const JsonObject& record) {
  auto normal = normalise_connection_record(record);
  if (!normal) return {};
  return {first_value(*normal, installation_id_names), first_value(*normal, site_name_names)};
}

// The whole text must match, and braces around the ID count towards its length.
bool supported_installation_id(const std::string& id) {
  static const std::regex id_form("[A-Za-z0-9._:{}-]{3,120}");
  return std::regex_match(id, id_form);
}

// The token travels in a request header, where a line break would start a header of its own.
bool sendable_token(std::string_view token) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
  // refused as control characters.
  return !token.empty() && valid_utf8(token) == token &&
         std::none_of(token.begin(), token.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::vector<std::string> protected_token_readings(std::string_view text) {
  std::vector<std::string> readings;
  if (text.empty()) return readings;
  // Drops failed, empty and repeated readings. A text without the characters in which the two
  // Base64 alphabets differ decodes alike in both and is kept once.
  auto keep = [&readings](const std::optional<std::string>& bytes) {
    if (bytes && !bytes->empty() && std::find(readings.begin(), readings.end(), *bytes) == readings.end())
      readings.push_back(*bytes);
  };
  // Fills up to a multiple of four: 30 characters get "==". Hexadecimal decoding below takes the
  // unpadded text, because "=" is not a hexadecimal digit.
  std::string padded(text);
  while (padded.size() % 4) padded += '=';
  keep(base64_decode_tolerant(padded, Base64Alphabet::standard));
  keep(base64_decode_tolerant(padded, Base64Alphabet::url_safe));
  keep(hex_decode(text));
  return readings;
}

HalcrestConnection load_halcrest_connection() {
  auto found = find_record();
  if (!found) return {};
  const JsonObject& record = found->record;
  const std::string file = path_text(found->file);
  HalcrestConnection connection;
  connection.file = found->file;
  connection.site_url = first_value(record, site_url_names);
  while (!connection.site_url.empty() && connection.site_url.back() == '/') connection.site_url.pop_back();
  std::string installation_id = first_value(record, installation_id_names);
  connection.token = first_value(record, clear_token_names);
  std::string protected_token = first_value(record, protected_token_names);
  connection.site_name = first_value(record, site_name_names);

  // A clear token takes precedence; the protected one is opened just when no clear one is present.
  if (connection.token.empty() && !protected_token.empty()) {
    if (to_lower_ascii(protected_token.substr(0, 6)) == "dpapi:") protected_token = trim(protected_token.substr(6));
    for (const std::string& blob : protected_token_readings(protected_token)) {
      auto clear = platform::unprotect_user_data(blob);
      if (!clear) continue;
      if (valid_utf8(*clear) == *clear) connection.token = trim(*clear);
      // The first blob that opens ends the search, even if its content is not UTF-8. The token
      // then stays empty and is reported as missing.
      break;
    }
  }
  // Clearing an unsendable token makes it count as missing in the check below.
  if (!sendable_token(connection.token)) connection.token.clear();

  std::vector<std::string> missing;
  if (connection.site_url.empty()) missing.push_back("site URL");
  if (installation_id.empty()) missing.push_back("installation ID");
  if (connection.token.empty()) missing.push_back("decryptable Suite token");
  if (!missing.empty()) {
    log::warning("Halcrest Suite Link file found at " + file + " but is missing " + join(missing));
    return {};
  }
  // Tested with braces still on, which the accepted form allows; they are stripped afterwards.
  if (!supported_installation_id(installation_id)) {
    log::warning("Halcrest installation ID in " + file + " has an unsupported format");
    return {};
  }
  connection.installation_id = without_braces(installation_id);
  return connection;
}

}  // namespace tarnbeck
