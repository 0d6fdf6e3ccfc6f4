/*
 * Sends one JSON POST with the connection token to the linked site and turns the reply into a JSON
 * object. The link record is loaded and its address checked before the token goes into a header,
 * so an unsuitable address ends the call before a request is built. A status outside 200 to 299 is
 * reported with an excerpt of the body; other bodies go on to the JSON check.
 */
#include "link/halcrest_api.h"

#include <stdexcept>

#include "base/site_address.h"
#include "base/text.h"
#include "base/utf8.h"
#include "base/version.h"
#include "link/halcrest_connection.h"
#include "platform/http_client.h"

namespace tarnbeck {
namespace {

constexpr std::size_t largest_answer = 2 * 1024 * 1024;

JsonObject parse_answer(const platform::HttpPostAnswer& answer) {
  std::string text = answer.body;
  // A leading UTF-8 byte order mark is not part of the JSON text, so its three bytes go first.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  // An answer marked as cut counts as invalid JSON without being parsed.
  std::optional<JsonObject> parsed = answer.cut ? std::nullopt : parse_outside_json(text);
  if (!parsed) throw std::runtime_error("Halcrest returned an invalid JSON response");
  JsonObject value = std::move(*parsed);
  if (!value.is_object()) throw std::runtime_error("Halcrest returned an invalid response");
  return value;
}

}  // namespace

std::string text_excerpt(const std::string& body, std::size_t bytes, std::size_t characters) {
  // The byte limit may split a character, so the broken tail is replaced before characters are
  // counted.
  std::string text = valid_utf8(std::string_view(body).substr(0, bytes));
  std::size_t at = 0;
  // Moves by whole sequences: for "aéb" and two characters, at goes 0, 1, 3 and the result is
  // "aé".
  for (std::size_t count = 0; count < characters && at < text.size(); ++count) at += utf8_sequence_length(text, at);
  return text.substr(0, at);
}

JsonObject halcrest_api_request(const std::string& action, const JsonObject& payload, std::chrono::seconds timeout) {
  HalcrestConnection connection = load_halcrest_connection();
  if (!connection.linked()) throw std::runtime_error("Tarnbeck is not linked to a Halcrest site");
  if (!carries_token_safely(connection.site_url))
    throw std::runtime_error("Halcrest connection failed: the Suite token is sent only to https addresses, not to " +
                             connection.site_url);
  // The URL prefix below ends in "/", so "/sync" and "sync" give the same address.
  std::string path = action;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);

  platform::HttpPostRequest request;
  request.url = connection.site_url + "/wp-json/halcrest/v1/tarnbeck/" + path;
  request.user_agent = PRODUCT_TOKEN;
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"X-Halcrest-Suite-Token", connection.token}};
  // The replace handler substitutes invalid UTF-8, where the library's default handler would
  // throw.
  request.body = payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  request.timeout = timeout;
  request.answer_limit = largest_answer;

  platform::HttpPostAnswer answer;
  try {
    answer = platform::http_post(request);
  } catch (const platform::HttpConnectionError& failure) {
    throw std::runtime_error(std::string("Halcrest connection failed: ") + failure.what());
  }
  if (answer.status < 200 || answer.status > 299)
    throw std::runtime_error("Halcrest returned HTTP " + std::to_string(answer.status) + ": " +
                             text_excerpt(answer.body, 8192, 300));
  return parse_answer(answer);
}

}  // namespace tarnbeck
