/*
 * Sends one HTTP POST through a fresh libcurl handle and returns the status and body. An Exchange
 * is shared between http_post and the two callbacks that curl_easy_perform runs: keep_header
 * records that an answer has begun, keep_body collects at most answer_limit bytes. A transfer that
 * fails before any header arrived throws HttpConnectionError, a later failure std::runtime_error.
 * An HTTP error status is no failure here and is returned like any other.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <string>
#include <vector>

#include "platform/posix/libcurl_start.h"

namespace tarnbeck::platform {
namespace {

struct Exchange {
  const HttpPostRequest& request;
  HttpPostAnswer answer;
  bool head_seen = false;
};

std::size_t keep_header(char*, std::size_t, std::size_t size, void* context) {
  static_cast<Exchange*>(context)->head_seen = true;
  return size;
}

std::size_t keep_body(char* data, std::size_t, std::size_t size, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  std::string& body = exchange->answer.body;
  // The body never grows past the limit, so this cannot wrap. With a limit of 10 and 8 bytes held,
  // a piece of 5 adds 2 and sets cut; a body of exactly 10 is not cut.
  std::size_t room = exchange->request.answer_limit - body.size();
  if (size > room) {
    body.append(data, room);
    exchange->answer.cut = true;
    return 0;  // ends the transfer: nothing past the limit is read
  }
  body.append(data, size);
  return size;
}

// Frees the header list and the handle on each way out, also when set throws.
struct Handles {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Handles() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
};

template <typename Value>
void set(CURL* curl, CURLoption option, Value value) {
  if (curl_easy_setopt(curl, option, value) != CURLE_OK) throw HttpConnectionError("libcurl refused a request option");
}

}  // namespace

HttpPostAnswer http_post(const HttpPostRequest& request) {
  start_libcurl();
  Handles handles;
  if (!handles.curl) throw HttpConnectionError("libcurl could not start");
  CURL* curl = handles.curl;
  std::vector<std::string> lines = {"Expect:"};  // the body follows the head without waiting
  for (const auto& [name, value] : request.headers) lines.push_back(name + ": " + value);
  for (const std::string& line : lines) {
    // A failed append returns null and leaves the old list as it was, so headers still holds it
    // for the destructor.
    curl_slist* longer = curl_slist_append(handles.headers, line.c_str());
    if (!longer) throw HttpConnectionError("libcurl could not hold the request headers");
    handles.headers = longer;
  }
  Exchange exchange{request, {}};
  char error_text[CURL_ERROR_SIZE] = "";
  const long seconds = static_cast<long>(request.timeout.count());
  set(curl, CURLOPT_URL, request.url.c_str());
  set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  set(curl, CURLOPT_FOLLOWLOCATION, 0L);
  set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  set(curl, CURLOPT_POST, 1L);
  set(curl, CURLOPT_POSTFIELDS, request.body.data());
  set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  set(curl, CURLOPT_HTTPHEADER, handles.headers);
  set(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  set(curl, CURLOPT_CONNECTTIMEOUT, seconds);
  // Less than one byte a second for the whole time-out: the server has gone quiet.
  set(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(curl, CURLOPT_LOW_SPEED_TIME, seconds);
  set(curl, CURLOPT_TIMEOUT, 2 * seconds);
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_HEADERFUNCTION, keep_header);
  set(curl, CURLOPT_HEADERDATA, &exchange);
  set(curl, CURLOPT_WRITEFUNCTION, keep_body);
  set(curl, CURLOPT_WRITEDATA, &exchange);
  set(curl, CURLOPT_ERRORBUFFER, error_text);

  CURLcode result = curl_easy_perform(curl);
  // A write error with cut set is the stop that keep_body asked for, so the shortened answer is
  // returned as a success.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && exchange.answer.cut)) {
    // The buffer stays empty when libcurl has no detail to add; the general text for the code
    // serves then.
    std::string reason = error_text[0] ? error_text : curl_easy_strerror(result);
    if (!exchange.head_seen) throw HttpConnectionError(reason);
    throw std::runtime_error(reason);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  exchange.answer.status = static_cast<int>(status);
  return std::move(exchange.answer);
}

}  // namespace tarnbeck::platform
