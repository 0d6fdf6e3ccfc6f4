#pragma once

#include <string>

namespace tarnbeck {

// The address at which clients and browsers reach the HTTP service, without a trailing slash:
// "http://192.168.1.10:8080".
inline std::string server_base_url(const std::string& server_ip, long long http_port) {
  return "http://" + server_ip + ":" + std::to_string(http_port);
}

}  // namespace tarnbeck
