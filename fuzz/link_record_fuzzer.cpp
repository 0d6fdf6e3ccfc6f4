// Input: a link record file as the launcher, an older version or a hand edit left it, then (after
// the first NUL byte) a token as `--link-suite` reads it. Checks that reading any record gives a
// usable connection or none, never a half one, and that a token the writer accepts reads back
// unchanged from the record it wrote.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "fuzz_support.h"
#include "scratch_app_dir.h"
#include "link/halcrest_connection.h"
#include "link/link_places.h"
#include "link/suite_link_record.h"

namespace tarnbeck {
namespace {

const std::string site = "https://suite.example";

bool has_control_character(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool is_installation_id(std::string_view id) {
  if (id.size() < 1 || id.size() > 120 || id.front() == '{' || id.back() == '}') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == ':' || c == '{' || c == '}' || c == '-'))
      return false;
  return true;
}

// A connection is whole or absent.
void check_connection(const HalcrestConnection& connection, const std::filesystem::path& record) {
  if (!connection.linked()) return;
  FUZZ_REQUIRE(connection.site_url.back() != '/');
  FUZZ_REQUIRE(!connection.token.empty() && !has_control_character(connection.token));
  FUZZ_REQUIRE(is_installation_id(connection.installation_id));
  FUZZ_REQUIRE(connection.file == record);
}

void check_token_readings(std::string_view text) {
  const auto readings = protected_token_readings(text);
  FUZZ_REQUIRE(readings.size() <= 3);
  for (std::size_t i = 0; i < readings.size(); ++i) {
    FUZZ_REQUIRE(!readings[i].empty());
    for (std::size_t j = 0; j < i; ++j) FUZZ_REQUIRE(readings[i] != readings[j]);
  }
}

std::filesystem::path install_root_record() {
  const auto candidates = link_record_candidates(this_host_link_places());
  for (const auto& candidate : candidates) {
    if (candidate.parent_path() == app_dir() || candidate.parent_path().parent_path() == app_dir()) return candidate;
    // A record of this machine would be read first and hide the one under test.
    if (std::filesystem::exists(candidate)) {
      std::fprintf(stderr, "link record %s exists; run the fuzzer where no record is kept\n", candidate.c_str());
      std::abort();
    }
  }
  std::fprintf(stderr, "no link record place below the install root\n");
  std::abort();
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  static const std::filesystem::path record = [] {
    setenv("XDG_CONFIG_HOME", (fuzz::scratch_app_dir() / "user").c_str(), 1);
    return install_root_record();
  }();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view stored = input.substr(0, split);
  // `--link-suite` trims the token it reads before it saves it.
  std::string_view typed = split == std::string_view::npos ? "" : input.substr(split + 1);
  const char* blanks = " \t\r\n\v\f";
  typed.remove_prefix(std::min(typed.size(), typed.find_first_not_of(blanks)));
  typed = typed.substr(0, typed.find_last_not_of(blanks) + 1);
  const std::string token(typed);
  try {
    std::filesystem::remove_all(record.parent_path());
    std::filesystem::create_directories(record.parent_path());
    std::ofstream(record, std::ios::binary) << stored;
    const HalcrestConnection before = load_halcrest_connection();
    check_connection(before, record);
    check_token_readings(stored);
    if (token.empty()) return 0;

    bool saved = true;
    try {
      save_suite_link(record, site, token);
    } catch (const std::runtime_error& refusal) {
      FUZZ_REQUIRE(*refusal.what() != '\0');
      saved = false;
    }
    if (!saved) return 0;
    const HalcrestConnection after = load_halcrest_connection();
    check_connection(after, record);
    // What the writer accepted reads back as written.
    FUZZ_REQUIRE(after.linked() && after.site_url == site && after.token == token);
    if (before.linked()) FUZZ_REQUIRE(after.installation_id == before.installation_id);
  } catch (const std::exception& exception) {
    fuzz::escaped(exception);
  }
  return 0;
}
