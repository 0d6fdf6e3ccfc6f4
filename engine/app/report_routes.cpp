/*
 * Takes in deployment reports from installed PCs and lists them for the feed. An upload is judged
 * twice: check_upload_head() rules on the token and the declared length, then accept_report()
 * parses the body, tells the boot sessions, saves the report and starts the forward of one that
 * names a Halcrest job. The feed hands out saved reports to a caller with the same token.
 */
#include <optional>

#include "app/http_routes.h"
#include "base/secrets.h"
#include "base/text.h"
#include "http/url.h"
#include "library/deployment_reports.h"
#include "link/halcrest_jobs.h"
#include "link/halcrest_sync.h"

namespace tarnbeck {
namespace {

// 2 MiB, or 2097152 bytes. It bounds both the declared length and the body rule of the upload
// route, so the two limits stay equal.
constexpr std::size_t largest_report = 2 * 1024 * 1024;

// Only the configured token is trimmed; the supplied one is compared as it came.
bool token_accepted(const RouteContext& context, const std::string& supplied) {
  return tokens_match(supplied, trim(context.settings.report_token()));
}

// The feed takes the header, or without one the first token in the query.
std::string feed_token(const HttpRequest& request) {
  // A header that is present decides alone: when it is wrong, a good token in the query is not
  // tried.
  std::string header = request.header("x-tarnbeck-token");
  if (!header.empty()) return header;
  return query_value(request.query, "token").value_or("");
}

// Everything that can be judged before the body is read: the token, then the declared length.
std::optional<HttpResponse> check_upload_head(const RouteContext& context, const HttpRequest& request) {
  if (!token_accepted(context, request.header("x-tarnbeck-token")))
    return HttpResponse::error(403, "Invalid report token");
  std::string declared = trim(request.header("content-length"));
  // A request that declares no length counts as 0 and so falls below the minimum further down.
  if (declared.empty()) declared = "0";
  // Eighteen digits at most keep std::stoull within 64 bits, as 999999999999999999 fits. The digit
  // check also refuses "-1", which std::stoull would take and wrap to a huge number.
  if (declared.size() > 18 || declared.find_first_not_of("0123456789") != std::string::npos)
    return HttpResponse::error(400, "Invalid content length");
  const auto length = std::stoull(declared);
  // The shortest JSON object, {}, is two bytes. A length of 2097152 still passes and 2097153 does
  // not.
  if (length < 2 || length > largest_report) return HttpResponse::error(413, "Deployment report is too large");
  return std::nullopt;
}

// The report's result as the Clients page shows it: its status and the drivers Windows lacked.
std::string report_result(const JsonObject& report) {
  // A status of "completed" with two missing drivers reads "completed, 2 missing driver(s)"; an
  // empty status reads "received".
  std::string result = job_text(report, "status");
  if (result.empty()) result = "received";
  auto missing = report.find("missing_drivers");
  if (missing != report.end() && missing->is_array() && !missing->empty())
    result += ", " + std::to_string(missing->size()) + " missing driver(s)";
  return result;
}

// What the Clients page learns from a report: the PC, and its adapters to find its session by.
ReportSighting report_sighting(const JsonObject& report, const std::string& client_address) {
  ReportSighting sighting;
  sighting.ip = client_address;
  sighting.computer_name = job_text(report, "computer_name");
  sighting.manufacturer = job_text(report, "manufacturer");
  sighting.model = job_text(report, "model");
  sighting.serial_number = job_text(report, "serial_number");
  sighting.result = report_result(report);
  // Entries that are not strings are skipped without using up a place, and at most 16 addresses
  // are kept, however long the list is.
  auto macs = report.find("mac_addresses");
  if (macs != report.end() && macs->is_array())
    for (const auto& mac : *macs)
      if (mac.is_string() && sighting.macs.size() < 16) sighting.macs.push_back(mac.get<std::string>());
  return sighting;
}

HttpResponse accept_report(const RouteContext& context, const HttpRequest& request) {
  std::string text = request.body;
  // A sender may put the UTF-8 byte-order mark before the JSON; its three bytes are removed before
  // parsing.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::optional<JsonObject> parsed = parse_outside_json(text);
  if (!parsed) return HttpResponse::error(400, "Deployment report must be valid JSON");
  JsonObject report = std::move(*parsed);
  if (!report.is_object()) return HttpResponse::error(400, "Deployment report must be a JSON object");
  // The job id and the sighting are read before the report is moved into save_deployment_report();
  // the object must not be used after that.
  const bool for_job = !job_text(report, "halcrest_job_id").empty();
  if (context.sessions) context.sessions->reported(report_sighting(report, request.client_address));
  std::string report_id = save_deployment_report(context.settings, std::move(report), request.client_address);
  // Comes after the save because the forward is given the id of the saved report.
  if (for_job) start_halcrest_report_forward(context.settings, report_id);
  return HttpResponse::json({{"accepted", true}, {"id", report_id}}, 201);
}

}  // namespace

void add_report_routes(RouteTable& routes, const std::shared_ptr<const RouteContext>& context) {
  routes.add("GET", "/api/deployments", [context](const HttpRequest& request, auto&) {
    if (!token_accepted(*context, feed_token(request))) return HttpResponse::error(403, "Invalid report token");
    JsonObject reports = JsonObject::array();
    for (auto& report : scan_deployment_reports(context->settings, 100)) reports.push_back(std::move(report));
    return HttpResponse::json({{"reports", reports}});
  });
  routes.add(
      "POST", "/api/deployments/report",
      [context](const HttpRequest& request, auto&) { return accept_report(*context, request); },
      BodyRule{[context](const HttpRequest& request) { return check_upload_head(*context, request); }, largest_report});
  routes.fallback("POST", [](auto&, auto&) { return HttpResponse::error(404, "Endpoint not found"); });
}

}  // namespace tarnbeck
