/*
 * Turns a JSON document about boot clients into one HTML page. Small readers fetch members and
 * give an empty value for a missing key or a wrong type, so the cell builders only decide what to
 * show in its place. client_row joins the cells of one client, and a diagnosis that is not empty
 * is what marks the client as stuck. render_clients_page sets the rows between a fixed head and
 * tail and counts bytes to decide which rows carry their step list.
 */
#include "boot/clients_page.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "base/text.h"
#include "boot/dashboard_style.h"

namespace tarnbeck {
namespace {

// Callers take the empty text as "not given", so a missing key, a number and an empty string all
// look the same to them.
std::string text_member(const JsonObject& object, const char* key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

std::optional<std::uint64_t> number_member(const JsonObject& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  // Fractions are refused, and so are negative numbers, which would turn into huge values as
  // unsigned. A value above the range of long long reads as negative here and is refused too.
  if (found == object.end() || !found->is_number_integer() || found->get<long long>() < 0) return std::nullopt;
  return found->get<std::uint64_t>();
}

// Returns a copy, and an empty array for anything that is not one, so callers can loop over the
// result without a check.
JsonObject array_member(const JsonObject& object, const char* key) {
  if (!object.is_object()) return JsonObject::array();
  auto found = object.find(key);
  return found != object.end() && found->is_array() ? *found : JsonObject::array();
}

// A client's own text, escaped and isolated, so a name written right to left keeps its place.
std::string isolated(const std::string& text) { return "<bdi>" + html_escape(text) + "</bdi>"; }

// What each stage is called at the bench; the badge's colour class is the stage's own name.
std::string stage_label(const std::string& stage) {
  if (stage == "dhcp") return "DHCP";
  if (stage == "boot-program") return "Boot program";
  if (stage == "ipxe") return "iPXE";
  if (stage == "menu") return "Menu";
  if (stage == "image") return "Image";
  if (stage == "winpe") return "WinPE";
  if (stage == "setup") return "Setup";
  if (stage == "reported") return "Reported";
  return "Unknown";
}

// client_row writes the class without escaping it. Only names that stage_label knows pass through;
// any other text from the document becomes "unknown".
std::string stage_class(const std::string& stage) { return stage_label(stage) == "Unknown" ? "unknown" : stage; }

// "just now", "40 s ago", "4 min ago", "3 h ago", "2 days ago".
std::string time_ago(std::uint64_t seconds) {
  // Each unit is cut to whole numbers, not rounded: 250 s gives 250 / 60 = 4, "4 min ago", and
  // 3599 s is still "59 min ago".
  if (seconds < 5) return "just now";
  if (seconds < 60) return std::to_string(seconds) + " s ago";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min ago";
  if (seconds < 86400) return std::to_string(seconds / 3600) + " h ago";
  const std::uint64_t days = seconds / 86400;
  return std::to_string(days) + (days == 1 ? " day ago" : " days ago");
}

int percent_of(std::uint64_t bytes, std::uint64_t size) {
  // An empty file counts as complete, which also keeps the division below away from zero.
  if (size == 0) return 100;
  // Rounding down means 100 appears only once all bytes are there: 999 of 1000 is 99. The clamp
  // holds a count above the size, such as 1500 of 1000, at 100. Working in double avoids an
  // integer overflow of bytes times 100.
  return std::clamp(static_cast<int>(std::floor(100.0 * static_cast<double>(bytes) / static_cast<double>(size))), 0,
                    100);
}

// Builds the first cell. The MAC and IP lines are always present, with words in place of a missing
// value; the other details appear only when the document has them.
std::string identity(const JsonObject& client) {
  const std::string mac = text_member(client, "mac");
  const std::string ip = text_member(client, "ip");
  std::string html = "<div class=\"mac\">" + html_escape(mac.empty() ? "unknown hardware" : mac) + "</div>";
  html += "<div class=\"small\">" + html_escape(ip.empty() ? "no address yet" : ip);
  const std::string architecture = text_member(client, "architecture_name");
  if (!architecture.empty()) html += " &middot; " + html_escape(architecture);
  const std::string kind = text_member(client, "client");
  if (!kind.empty()) html += " &middot; " + html_escape(kind == "ipxe" ? "iPXE" : kind);
  html += "</div>";
  // What the report told about the PC.
  std::string pc;
  for (const char* key : {"computer_name", "manufacturer", "model"}) {
    const std::string value = text_member(client, key);
    // The separator goes before each value but the first one found, so a missing computer name
    // leaves no dot at the start.
    if (!value.empty()) pc += (pc.empty() ? "" : " &middot; ") + isolated(value);
  }
  const std::string serial = text_member(client, "serial_number");
  if (!serial.empty()) pc += (pc.empty() ? "" : " &middot; ") + std::string("serial ") + isolated(serial);
  if (!pc.empty()) html += "<div class=\"pc\">" + pc + "</div>";
  const std::string boot = text_member(client, "boot_program");
  if (!boot.empty()) html += "<div class=\"small\">boot program " + isolated(boot) + "</div>";
  const std::string why = text_member(client, "boot_program_reason");
  if (!why.empty()) html += "<div class=\"small\">" + isolated(why) + "</div>";
  return html;
}

std::string step_text(const JsonObject& step) {
  std::string html = isolated(text_member(step, "text"));
  // A count of one, or none at all, shows no badge; only repeats are marked.
  if (auto count = number_member(step, "count"); count && *count > 1)
    html += " <b class=\"count\">&times;" + std::to_string(*count) + "</b>";
  return html;
}

// The last step, and how long ago the client was last heard of.
std::string last_step(const JsonObject& client, const JsonObject& steps, bool stuck) {
  std::string when;
  // The prefix makes 250 seconds read "stopped 4 min ago" for a stuck client and "4 min ago" for
  // any other.
  if (auto quiet = number_member(client, "seconds_since_last_step"))
    when = (stuck ? "stopped " : "") + time_ago(*quiet);
  const std::string local = text_member(client, "last_seen_local");
  if (!local.empty()) when += (when.empty() ? "" : " &middot; ") + html_escape(local);
  // A client without steps still shows its times, under a dash. The check also protects back(),
  // which needs at least one element.
  if (steps.empty()) return "<span class=\"muted\">-</span><div class=\"small\">" + when + "</div>";
  return step_text(steps.back()) + "<div class=\"small\">" + when + "</div>";
}

// The result begins with a comma because progress appends it to the percentage. Without a rate
// there is no text at all, even if the time left is known.
std::string rate_text(const JsonObject& step) {
  auto rate = number_member(step, "bytes_per_second");
  if (!rate) return "";
  std::string text = ", " + human_size(*rate) + "/s";
  // Minutes are rounded up, so the wait is not understated: 61 s gives (61 + 59) / 60 = 2 min,
  // while 59 s stays in seconds.
  if (auto left = number_member(step, "seconds_left"))
    text += ", " + (*left < 60 ? std::to_string(*left) + " s" : std::to_string((*left + 59) / 60) + " min") + " left";
  return text;
}

// The newest transfer among the steps: live bytes, rate and time left while it runs.
std::string progress(const JsonObject& steps) {
  // Steps are stored oldest first, so the search runs from the back and stops at the first step
  // with both size and bytes. Steps after the transfer that carry no sizes do not hide it.
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    auto size = number_member(*step, "size");
    auto bytes = number_member(*step, "bytes");
    if (!size || !bytes) continue;
    const int percent = percent_of(*bytes, *size);
    return "<progress max=\"100\" value=\"" + std::to_string(percent) + "\"></progress><div class=\"small\">" +
           html_escape(human_size(*bytes) + " of " + human_size(*size) + " (" + std::to_string(percent) + " %)" +
                       rate_text(*step)) +
           "</div>";
  }
  return "<span class=\"muted\">-</span>";
}

// The client's newest steps, folded away under their count.
std::string step_list(const JsonObject& client, const JsonObject& steps) {
  if (steps.empty()) return "";
  std::string items;
  for (const auto& step : steps)
    items += "<li><small>" + html_escape(text_member(step, "time_local")) + "</small> " + step_text(step) + "</li>";
  // The document may hold fewer steps than the client made. With 3 steps and a total of 14 the
  // summary is "Last 3 of 14 steps"; without a total, the steps at hand are the total.
  const auto total = number_member(client, "steps_total").value_or(steps.size());
  const std::string summary = total > steps.size()
                                  ? "Last " + std::to_string(steps.size()) + " of " + std::to_string(total) + " steps"
                                  : std::to_string(steps.size()) + (steps.size() == 1 ? " step" : " steps");
  return "<details><summary>" + summary + "</summary><ol class=\"steps\">" + items + "</ol></details>";
}

// Both forms of a row differ only in the step list, which is what lets render_clients_page swap
// one for the other by size.
std::string client_row(const JsonObject& client, bool with_steps) {
  const std::string stage = text_member(client, "stage");
  const std::string diagnosis = text_member(client, "diagnosis");
  const JsonObject steps = array_member(client, "steps");
  const bool stuck = !diagnosis.empty();
  return std::string("<tr") + (stuck ? " class=\"stuck\"" : "") + "><td>" + identity(client) +
         "</td><td><span class=\"pill stage " + stage_class(stage) + "\">" + html_escape(stage_label(stage)) +
         "</span></td><td>" + last_step(client, steps, stuck) + (with_steps ? step_list(client, steps) : "") +
         "</td><td>" + progress(steps) + "</td><td>" +
         (stuck ? "<span class=\"diagnosis\">" + isolated(diagnosis) + "</span>" : "<span class=\"muted\">-</span>") +
         "</td></tr>";
}

// The stage classes have to match the names in stage_label, with "unknown" for the rest. The table
// layout is fixed and the first four columns take 24 + 10 + 28 + 14 = 76 %, which leaves 24 % for
// the diagnosis.
const char* const clients_style = R"(
.stage.dhcp{color:#c9d4df;background:#3b4756}
.stage.boot-program{color:#ffd59b;background:#4a3520}
.stage.ipxe{color:#f7c6ff;background:#3f2348}
.stage.menu{color:#9bd6ff;background:#1d3a52}
.stage.image{color:#a7b8ff;background:#252f5c}
.stage.winpe{color:#8ff0e6;background:#133f3b}
.stage.setup{color:#d8f59b;background:#34431a}
.stage.reported{color:#70e8aa;background:#123e2b}
.stage.unknown{background:#46515d}
.mac{font-family:Consolas,monospace}
.pc{font-weight:bold}
.diagnosis{color:#ff9b9b}
tr.stuck td:first-child{box-shadow:inset 4px 0 #ff9b9b}
.count{color:#aeb7c1;font-size:13px;font-weight:normal}
.steps small{color:#aeb7c1}
progress{width:100%;max-width:160px;accent-color:#c96b08}
.clients table{table-layout:fixed}
.clients th:nth-child(1){width:24%}
.clients th:nth-child(2){width:10%}
.clients th:nth-child(3){width:28%}
.clients th:nth-child(4){width:14%}
.clients td{vertical-align:top;overflow-wrap:anywhere;word-break:break-word}
.clients details{margin-top:6px}
.clients summary{cursor:pointer;color:#aeb7c1;font-size:13px}
.steps{margin:4px 0 0;padding-left:20px;font-size:13px}
@media (max-width:700px){
.clients table{table-layout:auto}
.clients thead{display:none}
.clients tr,.clients td{display:block;width:auto}
.clients tr{border-bottom:1px solid #46515d}
.clients td{border-bottom:none;padding:6px 13px}
}
)";

}  // namespace

std::string render_clients_page(const JsonObject& clients_document, const std::string& version,
                                std::size_t byte_limit) {
  // Head and tail are complete before any row is chosen, because their length counts towards the
  // limit.
  const std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
      "<meta http-equiv=\"refresh\" content=\"5\">\n"
      "<title>Clients | Tarnbeck</title>\n<style>" +
      std::string(dashboard_style) + clients_style +
      "</style>\n</head>\n<body>\n<header>\n<div class=\"suite\">Halcrest Suite</div>\n<div "
      "class=\"title\"><h1><span "
      "class=\"lead\">Tarn</span>beck <small>Network Deployment &middot; v" +
      html_escape(version) +
      "</small></h1></div>\n<nav aria-label=\"Tarnbeck navigation\"><a href=\"/\">Dashboard</a>"
      "<a class=\"active\" href=\"/clients\">Clients</a></nav>\n</header>\n<main id=\"clients\">\n"
      "<h2>Boot clients</h2>\n<p class=\"small\">Every client's way from firmware to report since the server "
      "started: stuck clients first, then the newest; this page reloads every 5 seconds.</p>\n"
      "<div class=\"table clients\"><table><thead><tr><th>Client</th><th>Stage</th><th>Last step</th>"
      "<th>Progress</th><th>Diagnosis</th></tr></thead><tbody>";
  const std::string tail = "</tbody></table></div>\n</main>\n</body>\n</html>\n";

  // Every client keeps its row; the step lists go to the rows at the top while the page stays
  // within its limit.
  const JsonObject clients = array_member(clients_document, "clients");
  // The first pass makes every row without steps, so size starts as that of the smallest page that
  // still lists every client.
  std::vector<std::string> short_rows;
  std::size_t size = head.size() + tail.size();
  for (const auto& client : clients) {
    short_rows.push_back(client_row(client, false));
    size += short_rows.back().size();
  }
  std::string rows;
  for (std::size_t at = 0; at < short_rows.size(); ++at) {
    std::string full = client_row(clients[at], true);
    // The size already includes the short row, so it is taken off before the full one is added.
    // With 8000 bytes so far, a limit of 10000, and rows of 1000 short and 2000 full, the first
    // two rows grow the page to 9000 and 10000 and the third stays short. A later row with a
    // smaller list may still fit. The limit governs step lists only; no client is dropped for it.
    if (size - short_rows[at].size() + full.size() <= byte_limit) {
      size = size - short_rows[at].size() + full.size();
      rows += full;
    } else {
      rows += short_rows[at];
    }
  }
  // A row is never empty text, so this holds only when the document lists no clients.
  if (rows.empty())
    rows = "<tr><td colspan=\"5\" class=\"muted\">No client has asked this server to boot since it started.</td></tr>";
  return head + rows + tail;
}

}  // namespace tarnbeck
