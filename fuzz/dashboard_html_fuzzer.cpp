// Input: one byte of switches, then text fields separated by 0x1E that fill every text the
// dashboard and the Clients page show from their documents (see `Field`).
// Checks with an HTML tokenizer of its own: each page has exactly the tags and attributes of the
// page made with placeholder values (no value adds a tag or breaks an attribute), and each
// value reads back unchanged from the page's text after references are resolved. The pages are
// served as UTF-8 and the renderers pass other bytes through, so the rule for bytes HTML cannot
// carry is the browser's: bytes that are not UTF-8 read as U+FFFD and CR LF or CR as LF; the
// expected values go through the same reading. (NUL stays in the tokens; browsers then drop it
// from the text.)
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "boot/clients_page.h"
#include "boot/dashboard_page.h"
#include "oracles/html_reader.h"
#include "oracles/utf8_reader.h"

namespace tarnbeck {
namespace {

enum Field {
  version, server_ip, share_unc, iso_inbox, site_name, site_url, last_error, image_name, image_type,
  received, created, job_reference, report_computer, manufacturer, model, caption, edition,
  mac, ip, client_computer, client_kind, stage, diagnosis, step_text, step_time,
  // Every text of the Secure Boot card: file, role, signers (a PE file's certificate names), readiness.
  signature_text, client_architecture, client_boot, client_model, client_serial, last_seen, field_count
};
using Values = std::array<std::string, field_count>;
using Wide = std::array<std::u32string, field_count>;

bool known_stage(const std::string& value) {
  for (const char* name : {"dhcp", "boot-program", "ipxe", "menu", "image", "winpe", "setup", "reported"})
    if (value == name) return true;
  return false;
}

// An empty value stays empty so that both pages take the same fallbacks; a known stage and the
// client kind "ipxe" stay as they are because the pages show them under names of their own.
Values placeholders(const Values& values) {
  Values names = fuzz::lettered_placeholders<field_count>();
  for (std::size_t i = 0; i < field_count; ++i)
    if (values[i].empty()) names[i].clear();
  if (known_stage(values[stage])) names[stage] = values[stage];
  if (values[client_kind] == "ipxe") names[client_kind] = "ipxe";
  return names;
}

JsonObject status_document(const Values& v, const fuzz::FuzzFields& input) {
  JsonObject status = {{"version", v[version]},
                       {"signed_ipxe_present", input.flag(0)},
                       {"wimboot_present", input.flag(0)},
                       {"server_ip", v[server_ip]},
                       {"share_unc", v[share_unc]},
                       {"share_ready", input.flag(1)},
                       {"iso_inbox", v[iso_inbox]},
                       {"auto_import_isos", input.flag(2)},
                       {"profile_count", 3},
                       {"bundle_count", JsonObject::array({1, 2})},
                       {"report_count", "12"},
                       {"halcrest_job_count", 0}};
  status["halcrest_sync"] = {{"connected", input.flag(3)},
                             {"site_name", v[site_name]},
                             {"site_url", v[site_url]},
                             {"last_error", v[last_error]}};
  status["images"] = JsonObject::array();
  status["images"].push_back({{"name", v[image_name]},
                              {"type", v[image_type]},
                              {"editions", JsonObject::array({1})},
                              {"profiles", 2},
                              {"driver_packs", 0},
                              {"size", 1536}});
  const JsonObject checked = {{"file", v[signature_text]},
                               {"role", v[signature_text]},
                               {"signers", v[signature_text]},
                               {"readiness", v[signature_text]},
                               {"verdict", input.flag(5) ? "2011 only" : "ready"}};
  status["secure_boot"] = {
      {"boot_programs", JsonObject::array({checked})},
      {"images", JsonObject::array({{{"name", v[signature_text]}, {"checked", "x"}, {"files", {checked}}}})},
      {"attention", input.flag(5) ? 2 : 0}};
  status["recent_reports"] = JsonObject::array();
  status["recent_reports"].push_back({{"server_received_utc", v[received]},
                                      {"created_utc", v[created]},
                                      {"job_reference", v[job_reference]},
                                      {"computer_name", v[report_computer]},
                                      {"manufacturer", v[manufacturer]},
                                      {"model", v[model]},
                                      {"windows_caption", v[caption]},
                                      {"edition_requested", v[edition]},
                                      {"missing_drivers", JsonObject::array({"x"})}});
  return status;
}

JsonObject clients_document(const Values& v, const fuzz::FuzzFields& input) {
  JsonObject step = {{"time_local", v[step_time]}, {"text", v[step_text]}};
  if (input.flag(4)) {
    step["bytes"] = 327155712;
    step["size"] = 503316480;
  }
  if (input.flag(5)) step["count"] = 3;
  JsonObject client = {{"mac", v[mac]},
                       {"ip", v[ip]},
                       {"computer_name", v[client_computer]},
                       {"model", v[client_model]},
                       {"serial_number", v[client_serial]},
                       {"architecture_name", v[client_architecture]},
                       {"boot_program", v[client_boot]},
                       {"last_seen_local", v[last_seen]},
                       {"seconds_since_last_step", 250},
                       {"client", v[client_kind]},
                       {"stage", v[stage]},
                       {"diagnosis", v[diagnosis]},
                       {"steps", JsonObject::array({step})}};
  return {{"clients", JsonObject::array({client})}};
}

// The page as a browser reads it: UTF-8 with U+FFFD for broken bytes, CR LF and CR as LF.
std::u32string as_read(const std::string& bytes) {
  std::u32string text;
  const std::u32string decoded = oracle::utf8_decode(bytes);
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] == U'\r') {
      text += U'\n';
      if (i + 1 < decoded.size() && decoded[i + 1] == U'\n') ++i;
    } else {
      text += decoded[i];
    }
  }
  return text;
}

bool same_tag(const oracle::HtmlToken& a, const oracle::HtmlToken& b) {
  if (a.kind != b.kind || a.name != b.name || a.self_closing != b.self_closing ||
      a.attributes.size() != b.attributes.size())
    return false;
  for (std::size_t i = 0; i < a.attributes.size(); ++i)
    if (a.attributes[i].name != b.attributes[i].name || a.attributes[i].value != b.attributes[i].value ||
        a.attributes[i].quote != b.attributes[i].quote)
      return false;
  return true;
}

// The device column: maker and model joined by a space and trimmed of ASCII white space,
// "-" when nothing is left.
std::string device(const Values& v) {
  const std::string joined = v[manufacturer] + " " + v[model];
  const std::string blank = " \t\n\r\f\v";
  const auto begin = joined.find_first_not_of(blank);
  if (begin == std::string::npos) return "-";
  return joined.substr(begin, joined.find_last_not_of(blank) - begin + 1);
}

// Compares the page made with the values to the one made with placeholders. `shown` lists the
// fields that must appear in the page's text.
void check_page(const std::string& page, const std::string& model_page, const Values& values, const Values& names,
                const std::vector<Field>& shown) {
  const auto read = oracle::read_html(oracle::utf8_decode(page));
  const auto model = oracle::read_html(oracle::utf8_decode(model_page));
  FUZZ_REQUIRE(!model.broken);
  FUZZ_REQUIRE(!read.broken);
  FUZZ_REQUIRE(read.tokens.size() == model.tokens.size());
  Wide wide_names, wide_values;
  for (std::size_t i = 0; i < field_count; ++i) {
    wide_names[i] = oracle::utf8_decode(names[i]);
    wide_values[i] = as_read(values[i]);
  }
  // The placeholder page's device text, which the values' page shows trimmed as a whole.
  std::u32string model_device = as_read(device(names));
  std::array<bool, field_count> seen{};
  for (std::size_t t = 0; t < read.tokens.size(); ++t) {
    const auto& got = read.tokens[t];
    const auto& want = model.tokens[t];
    if (want.kind != oracle::HtmlToken::text) {
      FUZZ_REQUIRE(same_tag(got, want));
      continue;
    }
    FUZZ_REQUIRE(got.kind == oracle::HtmlToken::text);
    for (std::size_t i = 0; i < field_count; ++i)
      if (!wide_names[i].empty() && want.name.find(wide_names[i]) != std::u32string::npos) seen[i] = true;
    if (want.name == model_device && model_device != U"-") {
      FUZZ_REQUIRE(got.name == as_read(device(values)));
      continue;
    }
    FUZZ_REQUIRE(got.name == fuzz::filled(want.name, wide_names, wide_values));
  }
  for (Field f : shown) FUZZ_REQUIRE(values[f].empty() || seen[f]);
}

}  // namespace
}  // namespace tarnbeck

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnbeck;
  const fuzz::FuzzFields input(data, size);
  Values values;
  for (std::size_t i = 0; i < field_count; ++i) values[i] = input.field(i);
  const Values names = placeholders(values);

  check_page(render_dashboard(status_document(values, input)), render_dashboard(status_document(names, input)),
             values, names, {version, server_ip, share_unc, iso_inbox, image_name, image_type, job_reference,
                             report_computer, signature_text});
  check_page(render_clients_page(clients_document(values, input), values[version]),
             render_clients_page(clients_document(names, input), names[version]), values, names,
             {version, mac, ip, client_computer, diagnosis, step_text, step_time, client_architecture, client_boot,
              client_model, client_serial, last_seen});
  return 0;
}
