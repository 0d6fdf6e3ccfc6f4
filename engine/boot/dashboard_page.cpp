/*
 * Turns a status document into one complete HTML page held in a string, keeping no state between
 * calls. render_dashboard joins the sections in page order; each section builder reads its part of
 * the status through tolerant readers, which swap a missing value for a fallback, and wraps the
 * result with small markup builders. Escaping happens where plain text enters markup: pill, small
 * and row do it themselves, while the value of card and the rows of table are taken as finished
 * HTML. A new section has to keep to that split, or text is escaped twice or not at all.
 */
#include "boot/dashboard_page.h"

#include <algorithm>

#include "base/settings.h"
#include "base/text.h"
#include "boot/dashboard_style.h"

namespace tarnbeck {
namespace {

// The member as text, or the fallback when it is absent, null or empty.
std::string text_of(const JsonObject& object, const char* key, const std::string& fallback = "") {
  // A list entry that is not an object, such as a bare string, yields the fallback before find is
  // reached.
  if (!object.is_object()) return fallback;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  std::string text = json_text(*found);
  // Treating empty text as missing lets fallbacks be nested: halcrest_card passes from an empty
  // site_name to site_url, and from an empty site_url to a fixed phrase.
  return text.empty() ? fallback : text;
}

// An absent member counts as false, so a status without share_ready shows "Not configured" rather
// than failing.
bool flag_of(const JsonObject& object, const char* key) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  return found != object.end() && json_truthy(*found);
}

// Accepts either a list or a number under the same key: an array of three gives "3", and so does
// the number 3. A missing member or a failed conversion gives "0", so one bad field cannot stop
// the page.
std::string count_of(const JsonObject& object, const char* key) {
  if (!object.is_object()) return "0";
  auto found = object.find(key);
  if (found == object.end()) return "0";
  if (found->is_array()) return std::to_string(found->size());
  try {
    return std::to_string(json_int(*found, key));
  } catch (const std::exception&) {
    return "0";
  }
}

// The builders here reach html_escape through this one function.
std::string escaped(const std::string& text) { return html_escape(text); }

// Only the text is escaped; style goes into the class attribute as it is, so pass a fixed class
// name from the style sheet, such as good, bad or muted.
std::string pill(const std::string& text, const char* style) {
  return "<span class=\"pill " + std::string(style) + "\">" + escaped(text) + "</span>";
}

// The label is escaped but value_html is not, because callers pass pills and nested blocks in it.
// Plain text must go through escaped or small first.
std::string card(const std::string& label, const std::string& value_html) {
  return "<div class=\"card\"><div class=\"label\">" + escaped(label) + "</div><div class=\"value\">" + value_html +
         "</div></div>\n";
}

std::string small(const std::string& text) { return "<div class=\"small\">" + escaped(text) + "</div>"; }

// The Clients link with the count of stuck clients, so they are seen from the dashboard.
std::string clients_link(const JsonObject& status) {
  const JsonObject clients = status.is_object() ? status.value("clients", JsonObject::object()) : JsonObject::object();
  const std::string stuck = count_of(clients, "diagnosed");
  // The count is compared as text because count_of returns text; a missing clients member also
  // ends up here as "0" and leaves the link without a badge.
  if (stuck == "0") return "<a href=\"/clients\">Clients</a>";
  return "<a href=\"/clients\">Clients " + pill(stuck + " stuck", "bad") + "</a>";
}

std::string header(const JsonObject& status) {
  // Both files are needed before the badge turns good; one alone still reads "Boot files missing".
  const bool boot_files = flag_of(status, "signed_ipxe_present") && flag_of(status, "wimboot_present");
  return "<header>\n<div class=\"suite\">Halcrest Suite</div>\n<div class=\"title\"><h1><span "
         "class=\"lead\">Tarn</span>"
         "beck <small>Network Deployment &middot; v" +
         escaped(text_of(status, "version")) + "</small></h1>" +
         (boot_files ? pill("Boot files ready", "good") : pill("Boot files missing", "bad")) +
         "</div>\n<nav aria-label=\"Tarnbeck navigation\"><a class=\"active\" href=\"#dashboard\">Dashboard</a>"
         "<a href=\"#boot-library\">Boot Library</a><a href=\"#deployments\">Deployments</a>"
         "<a href=\"#tools\">Tools</a>" +
         clients_link(status) + "</nav>\n</header>\n";
}

// An empty last_error falls back to the waiting text, so a server that has not yet reported an
// error still gets a readable line under the badge.
std::string halcrest_card(const JsonObject& sync) {
  if (flag_of(sync, "connected"))
    return card(
        "Halcrest connection",
        pill("Connected", "good") + small(text_of(sync, "site_name", text_of(sync, "site_url", "Halcrest connected"))));
  return card("Halcrest connection",
              pill("Not synchronised", "bad") + small(text_of(sync, "last_error", "Waiting for Halcrest sync")));
}

// Texts from the status are escaped here because card does not do it for values. The counts go in
// directly, since count_of returns a number written as text.
std::string cards(const JsonObject& status) {
  const bool share_ready = flag_of(status, "share_ready");
  const bool watching = flag_of(status, "auto_import_isos");
  return "<div class=\"cards\">\n" + card("Server address", escaped(text_of(status, "server_ip"))) +
         card("Windows share", escaped(text_of(status, "share_unc")) + "<div>" +
                                   (share_ready ? pill("Ready", "good") : pill("Not configured", "muted")) + "</div>") +
         card("ISO inbox",
              (watching ? pill("Watching", "good") : pill("Disabled", "muted")) + small(text_of(status, "iso_inbox"))) +
         card("Deployment profiles", count_of(status, "profile_count")) +
         card("Application bundles", count_of(status, "bundle_count")) +
         card("Deployment reports", count_of(status, "report_count")) +
         halcrest_card(status.value("halcrest_sync", JsonObject::object())) +
         card("Queued Halcrest jobs", count_of(status, "halcrest_job_count")) + "</div>\n";
}

// The kinds of PC whose boot files are missing, each with what mends it.
std::string architecture_notices(const JsonObject& status) {
  std::string html;
  const JsonObject architectures =
      status.is_object() ? status.value("architectures", JsonObject::array()) : JsonObject::array();
  // A member of another type yields no notices, as an absent one does.
  if (!architectures.is_array()) return html;
  for (const auto& architecture : architectures) {
    const std::string advice = text_of(architecture, "advice");
    // Both conditions matter: an entry that is not ready but has no advice stays silent, and
    // advice on a ready entry is ignored.
    if (!advice.empty() && !flag_of(architecture, "ready"))
      html += "<p class=\"notice\">" + pill("!", "bad") + " " + escaped(advice) + "</p>\n";
  }
  return html;
}

// The badge of one checked file: 2011-only, unsigned and unreadable files that the firmware loads
// stand out; what the shim loads gets no firmware verdict.
std::string verdict_pill(const std::string& verdict) {
  // Verdicts are matched word for word. Whatever matches none of them, the empty verdict included,
  // reaches the shim badge at the end, so a new verdict needs its own line here.
  if (verdict == "ready") return pill("2023 ready", "good");
  if (verdict == "2011 only") return pill("2011 only", "bad");
  if (verdict == "not signed") return pill("Not signed", "bad");
  if (verdict == "unreadable") return pill("Unreadable", "bad");
  if (verdict == "other CA") return pill("Other CA", "muted");
  return pill("Checked by the shim", "muted");
}

std::string checked_file_item(const JsonObject& file) {
  const std::string verdict = text_of(file, "verdict");
  // These are the three verdicts that verdict_pill paints as bad; keep the two lists in step so
  // that border and badge agree. "other CA" is muted there and gets no highlight here.
  const bool attention = verdict == "2011 only" || verdict == "not signed" || verdict == "unreadable";
  std::string readiness = text_of(file, "readiness");
  if (readiness.empty()) readiness = "Loaded by the shim, which checks it against its own certificate";
  return std::string("<li class=\"sb-item") + (attention ? " attention" : "") + "\"><div class=\"sb-head\">" +
         "<span class=\"sb-file\">" + escaped(text_of(file, "role")) + " <code>" + escaped(text_of(file, "file")) +
         "</code></span>" + verdict_pill(verdict) + "</div>" + small("Signed by: " + text_of(file, "signers")) +
         small(readiness) + "</li>";
}

// Returns the list element even when files is not an array; secure_boot_card handles the empty
// cases before calling it.
std::string checked_files(const JsonObject& files) {
  std::string items;
  if (files.is_array())
    for (const auto& file : files) items += checked_file_item(file);
  return "<ul class=\"sb-list\">" + items + "</ul>";
}

std::string secure_boot_card(const JsonObject& secure_boot) {
  // The number comes from the document and is not recounted from the files below, so whoever fills
  // the status has to keep it in line with their verdicts.
  const std::string attention = count_of(secure_boot, "attention");
  std::string html = "<div class=\"card secure-boot\" id=\"secure-boot\"><div class=\"label\">Secure Boot</div>\n";
  html += "<div class=\"value\">" +
          (attention == "0" ? pill("Nothing to act on", "good") : pill(attention + " to act on", "bad")) + "</div>";
  html += small(
      "Microsoft's 2011 Secure Boot certificates expire in 2026: new PCs may trust only the 2023 ones, and PCs with "
      "the boot-manager revocation applied refuse Windows boot managers signed in 2011. A refused program shows "
      "\"Security Violation\" on the client.");
  html += "<h3>Boot programs</h3>\n";
  const JsonObject programs = secure_boot.value("boot_programs", JsonObject::array());
  html += programs.empty() ? small("No boot programs are installed.") : checked_files(programs);
  for (const auto& image : secure_boot.value("images", JsonObject::array())) {
    html += "<h3>" + escaped(text_of(image, "name")) + "</h3>\n";
    // The order of the tests matters: an image never checked has no files either, and would
    // otherwise be reported as lacking a boot manager. The last branch may index "files" directly,
    // because the test before it has found the member present and not empty.
    if (text_of(image, "checked").empty())
      html += small("Not checked yet: run tarnbeck --refresh-media.");
    else if (image.value("files", JsonObject::array()).empty())
      html += small("No boot manager was found in its boot.wim.");
    else
      html += checked_files(image["files"]);
  }
  return html + "</div>\n";
}

// Expects rows to be finished HTML from row, with as many cells as there are columns; neither is
// checked. With no rows, one cell spans the whole width: six columns give colspan="6".
std::string table(const std::vector<std::string>& columns, const std::string& rows, const std::string& empty_text) {
  std::string html = "<div class=\"table\"><table><thead><tr>";
  for (const auto& column : columns) html += "<th>" + escaped(column) + "</th>";
  html += "</tr></thead><tbody>";
  html += rows.empty() ? "<tr><td colspan=\"" + std::to_string(columns.size()) + "\" class=\"muted\">" +
                             escaped(empty_text) + "</td></tr>"
                       : rows;
  return html + "</tbody></table></div>\n";
}

// Escapes each cell, so cells must be plain text; a pill passed here would show its tags on the
// page.
std::string row(const std::vector<std::string>& cells) {
  std::string html = "<tr>";
  for (const auto& cell : cells) html += "<td>" + escaped(cell) + "</td>";
  return html + "</tr>";
}

std::string payload_size(const JsonObject& image) {
  try {
    // Negative sizes are raised to 0 before the cast, since -1 would turn into the largest 64-bit
    // number. A size of 5242880 is shown as "5.0 MB"; a missing or unreadable one throws and is
    // shown as zero bytes.
    return human_size(static_cast<std::uint64_t>(std::max<long long>(0, json_int(image.at("size"), "size"))));
  } catch (const std::exception&) {
    return human_size(0);
  }
}

// The cells follow the order of the column titles passed to table, so change both together.
std::string boot_library(const JsonObject& status) {
  std::string rows;
  for (const auto& image : status.value("images", JsonObject::array()))
    rows += row({text_of(image, "name"), text_of(image, "type"), count_of(image, "editions"),
                 count_of(image, "profiles"), count_of(image, "driver_packs"), payload_size(image)});
  return "<h2 id=\"boot-library\">Boot Library</h2>\n" +
         table({"Name", "Type", "Editions", "Profiles", "Driver packs", "Payload"}, rows,
               "No images yet. Import Windows media or place an ISO in the inbox.");
}

std::string recent_deployments(const JsonObject& status) {
  std::string rows;
  int shown = 0;
  for (const auto& report : status.value("recent_reports", JsonObject::array())) {
    // Stops at the eleventh report. The reports are taken in the document's order without sorting,
    // so the ones meant to be seen have to come first.
    if (shown++ == 10) break;
    // Trimming removes the joining space when one part is empty: "Dell" and "" give "Dell", and
    // two empty parts give "", which becomes "-" below.
    std::string device = trim(text_of(report, "manufacturer") + " " + text_of(report, "model"));
    rows += row({text_of(report, "server_received_utc", text_of(report, "created_utc")),
                 text_of(report, "job_reference", "-"), text_of(report, "computer_name", "-"),
                 device.empty() ? "-" : device,
                 text_of(report, "windows_caption", text_of(report, "edition_requested", "-")),
                 report.is_object() && report.contains("missing_drivers") && report["missing_drivers"].is_array()
                     ? std::to_string(report["missing_drivers"].size())
                     : "0"});
  }
  return "<h2 id=\"deployments\">Recent Deployments</h2>\n" +
         table({"Received", "Repair/job", "Computer", "Device", "Windows", "Driver issues"}, rows,
               "No completed deployment reports yet.");
}

// Fixed markup with nothing taken from the status, hence no escaping.
std::string tools() {
  return "<div class=\"card tools\" id=\"tools\"><div class=\"label\">Deployment Tools</div>\n"
         "<p>Create application bundles of silent installers with Create Bundle, and deployment profiles with Create "
         "Profile. A profile links a Windows edition, a Halcrest reference and an optional application bundle.</p>\n"
         "<p>Jobs queued in Halcrest Suite are added to the PXE menu by themselves once the suite link is set up.</p>\n"
         "<p>Completed deployments are stored as JSON reports in the deployments folder of the Tarnbeck data "
         "folder; the local deployment feed stays available at <code>/api/deployments</code>.</p>\n"
         "<p><b>Warning:</b> profiles labelled <code>ERASE DISK 0</code> deliberately destroy everything on Disk "
         "0.</p>\n</div>\n";
}

}  // namespace

// The ids in the sections are the targets of the navigation in header: dashboard is set on the
// main element here, the others by boot_library, recent_deployments and tools. Renaming one breaks
// its tab. A missing secure_boot member is replaced by an empty object, so the card is still drawn
// with its placeholders.
std::string render_dashboard(const JsonObject& status) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
         "<title>Tarnbeck | Halcrest Suite</title>\n<style>" +
         std::string(dashboard_style) + "</style>\n</head>\n<body>\n" + header(status) + "<main id=\"dashboard\">\n" +
         cards(status) + architecture_notices(status) +
         secure_boot_card(status.value("secure_boot", JsonObject::object())) + boot_library(status) +
         recent_deployments(status) + tools() + "</main>\n</body>\n</html>\n";
}

}  // namespace tarnbeck
