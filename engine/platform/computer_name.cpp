#include "platform/computer_name.h"

#include <boost/asio/ip/host_name.hpp>
#include <cstdlib>

namespace tarnbeck::platform {

std::string computer_name_from(std::string_view environment_value, std::string_view host_name) {
  std::string_view name = environment_value.empty() ? host_name : environment_value;
  return std::string(name.substr(0, name.find('.')));
}

// Asio and the C library serve Linux and Windows alike, so one implementation does.
std::string computer_name() {
  const char* environment_value = std::getenv("COMPUTERNAME");
  boost::system::error_code error;
  std::string host = boost::asio::ip::host_name(error);
  return computer_name_from(environment_value ? environment_value : "", error ? "" : host);
}

}  // namespace tarnbeck::platform
