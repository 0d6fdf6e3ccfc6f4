// Input: one byte of switches, then text fields separated by 0x1E: profile name, job reference,
// suite job ID, bundle ID, bundle name, profile ID, media ID, edition name, report token and
// server address. Each lands in a single-quoted literal of postinstall.ps1.
// Checks with a PowerShell literal reader of its own: every literal is closed, the code outside
// the literals is exactly that of the script made with harmless placeholder values (no value adds
// or ends code), and each value reads back unchanged. The script is served with the UTF-8 mark,
// so PowerShell decodes it as UTF-8: bytes that are not UTF-8 read as U+FFFD, which the
// expected values go through too; no quote can come out of that.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "boot/postinstall_script.h"
#include "oracles/powershell_reader.h"
#include "oracles/utf8_reader.h"

namespace tarnbeck {
namespace {

constexpr std::size_t field_count = 10;
using Values = std::array<std::string, field_count>;

// Plain ASCII, none a part of another or of the script's own text.
Values placeholders() { return fuzz::lettered_placeholders<field_count>(); }

std::string render(const Values& v, const fuzz::FuzzFields& input) {
  InstallProfile profile;
  profile.name = v[0];
  profile.job_reference = v[1];
  profile.halcrest_job_id = v[2];
  profile.profile_id = v[5];
  profile.media_id = v[6];
  profile.edition_name = v[7];
  profile.collect_report = input.flag(1);
  profile.halcrest_repair_id = input.flag(2) ? -9007199254740993LL : 4711;
  std::optional<AppBundle> bundle;
  if (input.flag(0)) {
    bundle.emplace();
    bundle->bundle_id = v[3];
    bundle->name = v[4];
  }
  return generate_postinstall_ps1(Settings(), v[9], profile, bundle, v[8]);
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  const fuzz::FuzzFields input(data, size);
  Values values;
  for (std::size_t i = 0; i < field_count; ++i) values[i] = input.field(i);
  const Values names = placeholders();

  const auto script = oracle::read_powershell(oracle::utf8_decode(render(values, input)));
  const auto model = oracle::read_powershell(oracle::utf8_decode(render(names, input)));
  FUZZ_REQUIRE(!model.unterminated);
  FUZZ_REQUIRE(!script.unterminated);
  FUZZ_REQUIRE(script.pieces.size() == model.pieces.size());

  std::array<std::u32string, field_count> wide_names, read_values;
  for (std::size_t i = 0; i < field_count; ++i) {
    wide_names[i] = oracle::utf8_decode(names[i]);
    read_values[i] = oracle::utf8_decode(values[i]);
  }
  std::array<bool, field_count> seen{};
  for (std::size_t p = 0; p < model.pieces.size(); ++p) {
    const auto& expected = model.pieces[p];
    const auto& actual = script.pieces[p];
    FUZZ_REQUIRE(actual.literal == expected.literal);
    if (!expected.literal) {
      FUZZ_REQUIRE(actual.text == expected.text);
      continue;
    }
    for (std::size_t i = 0; i < field_count; ++i)
      if (expected.text.find(wide_names[i]) != std::u32string::npos) seen[i] = true;
    FUZZ_REQUIRE(actual.text == fuzz::filled(expected.text, wide_names, read_values));
  }
  // Every value reached the script (the bundle's only when there is one).
  for (std::size_t i = 0; i < field_count; ++i) FUZZ_REQUIRE(seen[i] || ((i == 3 || i == 4) && !input.flag(0)));
  return 0;
}
