// Input: one byte of switches, then text fields separated by 0x1E: user name, password, computer
// name, locale, input locale, time zone, profile ID, suite job ID, report token and server
// address.
// Builds the answer file (build_unattend_xml) and fills a stored one (render_profile_answer_file)
// with them, and checks with libxml2 of its own: when every value that goes in is UTF-8 made of
// characters XML 1.0 allows, the document is well-formed, has the elements of the document made
// with placeholder values and each value reads back unchanged from its element. Any other value
// is refused with the documented error, and nothing else escapes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "boot/answer_file.h"
#include "oracles/utf8_reader.h"
#include "oracles/xml_reader.h"

namespace tarnbeck {
namespace {

constexpr std::size_t field_count = 10;
using Values = std::array<std::string, field_count>;
enum Field { username, password, computer_name, locale, input_locale, time_zone, profile_id, job_id, token, server };

// An empty value stays empty, so the placeholder document takes the same fallbacks.
Values placeholders(const Values& values) {
  Values names = fuzz::lettered_placeholders<field_count>();
  for (std::size_t i = 0; i < field_count; ++i)
    if (values[i].empty()) names[i].clear();
  return names;
}

// What XML 1.0 can carry as text: UTF-8 of tab, line feed, carriage return and the characters
// from U+0020 on without surrogates, U+FFFE and U+FFFF.
bool xml_text(const std::string& value) {
  if (!oracle::utf8_valid(value)) return false;
  for (char32_t c : oracle::utf8_decode(value))
    if (!(c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
          c >= 0x10000))
      return false;
  return true;
}

Settings settings_with(const Values& v) {
  Settings settings;
  settings.set(Setting::default_locale, v[locale]);
  settings.set(Setting::default_input_locale, v[input_locale]);
  settings.set(Setting::default_timezone, v[time_zone]);
  return settings;
}

std::string build(const Values& v, const fuzz::FuzzFields& input) {
  return build_unattend_xml(settings_with(v), 6, input.flag(0) ? "clean_disk0" : "guided", v[username], v[password],
                            v[computer_name], input.flag(1));
}

// A stored answer file with every placeholder the server fills in.
const char* const stored_template =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<unattend xmlns=\"urn:schemas-microsoft-com:unattend\">\n"
    "  <Route>{{TARNBECK_BASE_URL}}/boot/{{PROFILE_ROUTE}}/postinstall.ps1</Route>\n"
    "  <Older>{{TARNBECK_BASE_URL}}/boot/profile/{{PROFILE_ID}}/postinstall.ps1</Older>\n"
    "  <Id>{{PROFILE_ID}}</Id>\n"
    "  <Token>{{REPORT_TOKEN}}</Token>\n"
    "</unattend>\n";

std::string stored_text(const fuzz::FuzzFields& input) {
  std::string stored = input.flag(2) ? build_unattend_xml(Settings(), 6, "clean_disk0", "Tech", "pw") : stored_template;
  return input.flag(3) ? "\xEF\xBB\xBF" + stored : stored;
}

std::string render(const Values& v, const fuzz::FuzzFields& input) {
  InstallProfile profile;
  profile.profile_id = v[profile_id];
  profile.halcrest_job_id = v[job_id];
  return render_profile_answer_file(Settings(), v[server], profile, stored_text(input), v[token]);
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Runs one generator with the values and with placeholders and compares what libxml2 reads.
template <typename Generate>
void check(const Values& values, const std::vector<Field>& used, const std::string& refusal, Generate generate) {
  const Values names = placeholders(values);
  const auto model = oracle::read_xml(generate(names));
  FUZZ_REQUIRE(model.has_value());
  bool acceptable = true;
  for (Field f : used) acceptable = acceptable && xml_text(values[f]);
  std::string text;
  try {
    text = generate(values);
  } catch (const std::runtime_error& e) {
    FUZZ_REQUIRE(!acceptable);
    FUZZ_REQUIRE(starts_with(e.what(), refusal));
    return;
  }
  FUZZ_REQUIRE(acceptable);
  const auto read = oracle::read_xml(text);
  FUZZ_REQUIRE(read.has_value());
  FUZZ_REQUIRE(read->size() == model->size());
  for (std::size_t i = 0; i < read->size(); ++i) {
    const auto& got = (*read)[i];
    const auto& want = (*model)[i];
    FUZZ_REQUIRE(got.depth == want.depth && got.name == want.name && got.leaf == want.leaf);
    FUZZ_REQUIRE(got.attributes == want.attributes);
    FUZZ_REQUIRE(got.text == fuzz::filled(want.text, names, values));
  }
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  const fuzz::FuzzFields input(data, size);
  Values values;
  for (std::size_t i = 0; i < field_count; ++i) values[i] = input.field(i);

  // The password is written only for an account, the computer name only when given.
  std::vector<Field> built = {locale, input_locale, time_zone};
  if (!values[username].empty()) built.insert(built.end(), {username, password});
  if (!values[computer_name].empty()) built.push_back(computer_name);
  check(values, built, "The generated answer file is not well-formed XML: ",
        [&](const Values& v) { return build(v, input); });

  // The job ID stands in for the profile ID in the route; the ID and token only where the
  // stored file asks for them.
  std::vector<Field> rendered = {server, values[job_id].empty() ? profile_id : job_id};
  if (!input.flag(2)) rendered.insert(rendered.end(), {profile_id, token});
  check(values, rendered, "The answer file of profile ", [&](const Values& v) { return render(v, input); });
  return 0;
}
