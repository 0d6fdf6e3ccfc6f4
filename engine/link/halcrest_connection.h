#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_files.h"

namespace tarnbeck {

// The suite connection read from the link record. Empty (no site URL) means not linked.
struct HalcrestConnection {
  std::string site_url;         // trimmed, without trailing "/"
  std::string installation_id;  // trimmed, without "{" and "}" at either end
  std::string token;            // the connection token in clear
  std::string site_name;        // may be empty
  std::filesystem::path file;   // the record it came from

  bool linked() const { return !site_url.empty(); }
};

// The files that may hold the link record, in the order they are searched; paths equal but for
// case appear once, at their first place.
std::vector<std::filesystem::path> halcrest_connection_candidates();

// The link record of the first candidate that holds a complete one (site URL and installation
// ID), else of the first that holds any link member; empty when there is none, when it lacks
// a member or its installation ID has an unsupported format (both logged as warnings). Never
// fails for a missing or damaged file.
HalcrestConnection load_halcrest_connection();

// The record the engine reads, chosen as load_halcrest_connection chooses it but without its
// checks or warnings: its file, site address and installation ID as stored (trimmed). Nothing
// when no candidate holds a link member.
struct ChosenLinkRecord {
  std::filesystem::path file;
  std::string site_url;
  std::string installation_id;
};
std::optional<ChosenLinkRecord> chosen_link_record();

// The candidates whose record names a site, in search order.
std::vector<std::filesystem::path> link_records_naming_a_site();

// The installation ID and site name of a stored record as load_halcrest_connection reads them
// (member names in any letter case, older names, a nested record), trimmed and unchecked.
struct RecordedLink {
  std::string installation_id;
  std::string site_name;
};
RecordedLink recorded_link(const JsonObject& record);

// Whether an installation ID has the form the suite accepts: 3 to 120 of A-Z a-z 0-9 . _ : { } -.
bool supported_installation_id(const std::string& id);

// Whether a token can travel in the request header: not empty, UTF-8, no control characters.
bool sendable_token(std::string_view token);

// The object that holds the link members: the record itself with its member names lower-cased
// and "-" turned into "_", or the first nested object (at any depth) that has one.
std::optional<JsonObject> normalise_connection_record(const JsonObject& record);

// The readings of a protected token text (without its "dpapi:" prefix) as bytes, in the order
// they are tried: standard Base64 (characters outside its alphabet skipped), URL-safe Base64,
// hexadecimal; each one that gives bytes, once. Hexadecimal digits are Base64 characters too,
// so the blob is the first reading that Windows Data Protection accepts.
std::vector<std::string> protected_token_readings(std::string_view text);

}  // namespace tarnbeck
