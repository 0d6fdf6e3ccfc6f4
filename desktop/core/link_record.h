#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/failure.h"

namespace tarnbeck::desktop {

// link.json, the suite link record the launcher writes and the engine reads.
struct LinkRecord {
  std::string site_url;
  std::string protected_token;
  std::string installation_id;
  std::string site_name;  // written only when not empty
  bool operator==(const LinkRecord&) const = default;
};

// Secure random bytes; throws when the system's source fails.
using RandomBytes = std::function<std::vector<std::uint8_t>(std::size_t count)>;

// {ProgramData}\Halcrest Suite\Tarnbeck\link.json, with the install root in place of an empty
// (trimmed) ProgramData.
std::filesystem::path link_record_path(const std::string& program_data, const std::filesystem::path& root);

// Two spaces of indentation, the members in record order, then CR LF.
std::string link_record_text(const LinkRecord& record);
// An empty text is an empty record; unknown members are ignored; a known member that is not a
// JSON text is an error.
Failure parse_link_record(const std::string& text, LinkRecord& record);

// A random version-4 UUID in lower-case hex; "tarnbeck-" and the time in nanoseconds since
// 1970 when the random source fails.
std::string new_installation_id(const RandomBytes& random);

// Reads the record (a missing file is an empty record); one without an installation
// identifier gets a new one and is saved at once (a failure of that save is ignored).
Failure load_link_record(const std::filesystem::path& file, const RandomBytes& random, LinkRecord& record);

// Writes link.json.tmp, keeps the old record as link.json.bak and moves the new one into place
// in one step.
Failure save_link_record(const std::filesystem::path& file, const LinkRecord& record);

}  // namespace tarnbeck::desktop
