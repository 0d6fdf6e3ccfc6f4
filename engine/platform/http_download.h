#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace tarnbeck::platform {

struct DownloadOptions {
  std::string user_agent;
  // PEM file of the certificate authorities to trust instead of the system store; empty means
  // the system store. Only honoured where honours_ca_file() is true: WinHTTP always checks
  // certificates against the Windows certificate store.
  std::filesystem::path ca_file;
  std::chrono::seconds connect_timeout{90};
  std::chrono::seconds read_timeout{90};  // without any data; the whole transfer has no limit
  int max_redirects = 10;
};

// Receives the body in pieces of at most 1 MiB; may throw to abort the transfer.
using BodySink = std::function<void(const char* data, std::size_t size)>;

// HTTPS GET with the server certificate and host name checked, following redirects to HTTPS
// addresses only. Any network error, time-out or status outside 2xx fails with an error
// naming the address. Other schemes are refused before anything is sent.
void http_download(const std::string& url, const DownloadOptions& options, const BodySink& sink);

bool honours_ca_file();

inline bool is_https_url(const std::string& url) {
  static const char prefix[] = "https://";
  if (url.size() <= sizeof prefix - 1) return false;
  for (std::size_t i = 0; i < sizeof prefix - 1; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace tarnbeck::platform
