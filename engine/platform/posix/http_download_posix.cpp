/*
 * Downloads an HTTPS address with libcurl and passes the body to the caller's sink piece by piece,
 * without collecting it. A Transfer carries the sink into the write_body callback and brings an
 * exception from it back to http_download, which rethrows it once curl_easy_perform has returned.
 * Other failures, and a final status outside 200 to 299, throw std::runtime_error. The sink may
 * have received part of the body by then.
 */
#include "platform/http_download.h"

#include <curl/curl.h>

#include <exception>
#include <stdexcept>

#include "platform/posix/libcurl_start.h"

namespace tarnbeck::platform {
namespace {

constexpr long largest_piece = 512 * 1024;  // libcurl's limit, below the 1 MiB of the contract

struct Transfer {
  const BodySink& sink;
  std::exception_ptr failure;
};

std::size_t write_body(char* data, std::size_t, std::size_t size, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  try {
    transfer->sink(data, size);
    return size;
  } catch (...) {
    // An exception must not unwind through libcurl's C code, so it is parked here for
    // http_download to rethrow.
    transfer->failure = std::current_exception();
    return 0;  // aborts the transfer
  }
}

struct Handle {
  CURL* curl = curl_easy_init();
  ~Handle() { curl_easy_cleanup(curl); }
};

template <typename Value>
void set(CURL* curl, CURLoption option, Value value) {
  if (curl_easy_setopt(curl, option, value) != CURLE_OK) throw std::runtime_error("libcurl refused a download option");
}

}  // namespace

bool honours_ca_file() { return true; }

void http_download(const std::string& url, const DownloadOptions& options, const BodySink& sink) {
  // Covers the first address only; the redirect protocols set below hold later hops to https.
  if (!is_https_url(url)) throw std::runtime_error("Only HTTPS addresses can be downloaded: " + url);
  start_libcurl();
  Handle handle;
  if (!handle.curl) throw std::runtime_error("libcurl could not start");
  CURL* curl = handle.curl;
  Transfer transfer{sink, nullptr};
  char error_text[CURL_ERROR_SIZE] = "";
  std::string ca_file = options.ca_file.string();
  set(curl, CURLOPT_URL, url.c_str());
  set(curl, CURLOPT_PROTOCOLS_STR, "https");
  set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(curl, CURLOPT_FOLLOWLOCATION, 1L);
  set(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  set(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // A given file replaces the system's authorities instead of adding to them; with an empty path
  // libcurl keeps its defaults.
  if (!ca_file.empty()) {
    set(curl, CURLOPT_CAINFO, ca_file.c_str());
    set(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));  // the folder of system authorities too
  }
  set(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  set(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  // Less than one byte a second for the whole read time-out: the server has gone quiet.
  set(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.read_timeout.count()));
  set(curl, CURLOPT_FAILONERROR, 1L);
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_BUFFERSIZE, largest_piece);
  set(curl, CURLOPT_WRITEFUNCTION, write_body);
  set(curl, CURLOPT_WRITEDATA, &transfer);
  set(curl, CURLOPT_ERRORBUFFER, error_text);

  CURLcode result = curl_easy_perform(curl);
  // Comes before the look at result, which would only report a write error and hide what the sink
  // threw.
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (result != CURLE_OK) {
    std::string reason = error_text[0] ? error_text : curl_easy_strerror(result);
    throw std::runtime_error("Could not download " + url + ": " + reason);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // CURLOPT_FAILONERROR already fails statuses from 400 up; this catches the rest, such as a 3xx
  // answer without a Location to follow.
  if (status < 200 || status > 299)
    throw std::runtime_error("Could not download " + url + ": the server answered with HTTP status " +
                             std::to_string(status));
}

}  // namespace tarnbeck::platform
