#include "boot/clients_page.h"

#include <cmath>
#include <optional>

#include "base/text.h"
#include "boot/dashboard_style.h"

namespace tarnbeck {
namespace {

std::string text_member(const JsonObject& object, const char* key) {
  if (!object.is_object()) return "";
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

std::optional<std::uint64_t> number_member(const JsonObject& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer() || found->get<long long>() < 0) return std::nullopt;
  return found->get<std::uint64_t>();
}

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

std::string stage_class(const std::string& stage) { return stage_label(stage) == "Unknown" ? "unknown" : stage; }

std::string identity(const JsonObject& client) {
  std::string mac = text_member(client, "mac");
  std::string ip = text_member(client, "ip");
  std::string name = text_member(client, "computer_name");
  std::string html = "<div class=\"mac\">" + html_escape(mac.empty() ? "unknown hardware" : mac) + "</div>";
  html += "<div class=\"small\">" + html_escape(ip.empty() ? "no address yet" : ip);
  if (!name.empty()) html += " &middot; " + html_escape(name);
  std::string kind = text_member(client, "client");
  if (!kind.empty()) html += " &middot; " + html_escape(kind == "ipxe" ? "iPXE" : kind);
  return html + "</div>";
}

// The last step's text and time; the progress of the newest transfer among the steps.
std::string last_step(const JsonObject& steps) {
  if (!steps.is_array() || steps.empty()) return "<span class=\"muted\">-</span>";
  const JsonObject& step = steps.back();
  return html_escape(text_member(step, "text")) + "<div class=\"small\">" + html_escape(text_member(step, "time_utc")) +
         "</div>";
}

std::string progress(const JsonObject& steps) {
  if (!steps.is_array()) return "<span class=\"muted\">-</span>";
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    auto size = number_member(*step, "size");
    auto bytes = number_member(*step, "bytes");
    if (!size || !bytes) continue;
    const int percent =
        *size == 0 ? 100
                   : static_cast<int>(std::floor(100.0 * static_cast<double>(*bytes) / static_cast<double>(*size)));
    return "<progress max=\"100\" value=\"" + std::to_string(percent) + "\"></progress><div class=\"small\">" +
           html_escape(human_size(*bytes) + " of " + human_size(*size) + " (" + std::to_string(percent) + " %)") +
           "</div>";
  }
  return "<span class=\"muted\">-</span>";
}

std::string client_row(const JsonObject& client) {
  const std::string stage = text_member(client, "stage");
  const std::string diagnosis = text_member(client, "diagnosis");
  const JsonObject steps = client.is_object() ? client.value("steps", JsonObject::array()) : JsonObject::array();
  return "<tr><td>" + identity(client) + "</td><td><span class=\"pill stage " + stage_class(stage) + "\">" +
         html_escape(stage_label(stage)) + "</span></td><td>" + last_step(steps) + "</td><td>" + progress(steps) +
         "</td><td>" +
         (diagnosis.empty() ? "<span class=\"muted\">-</span>"
                            : "<span class=\"diagnosis\">" + html_escape(diagnosis) + "</span>") +
         "</td></tr>";
}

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
.mac{font-family:Consolas,monospace;white-space:nowrap}
.diagnosis{color:#ff9b9b}
progress{width:100%;max-width:160px;accent-color:#c96b08}
.clients td{vertical-align:top}
@media (max-width:700px){
.clients thead{display:none}
.clients tr,.clients td{display:block}
.clients tr{border-bottom:1px solid #46515d}
.clients td{border-bottom:none;padding:6px 13px}
}
)";

}  // namespace

std::string render_clients_page(const JsonObject& clients_document, const std::string& version) {
  std::string rows;
  const JsonObject clients =
      clients_document.is_object() ? clients_document.value("clients", JsonObject::array()) : JsonObject::array();
  if (clients.is_array())
    for (const auto& client : clients) rows += client_row(client);
  if (rows.empty())
    rows = "<tr><td colspan=\"5\" class=\"muted\">No client has asked this server to boot since it started.</td></tr>";
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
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
         "started, newest first; this page reloads every 5 seconds.</p>\n"
         "<div class=\"table clients\"><table><thead><tr><th>Client</th><th>Stage</th><th>Last step</th>"
         "<th>Progress</th><th>Diagnosis</th></tr></thead><tbody>" +
         rows + "</tbody></table></div>\n</main>\n</body>\n</html>\n";
}

}  // namespace tarnbeck
