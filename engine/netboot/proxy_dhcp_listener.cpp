#include "netboot/proxy_dhcp_listener.h"

namespace tarnbeck {

struct ProxyDhcpListener::Impl {};

ProxyDhcpListener::ProxyDhcpListener(std::string, int, std::string, std::string, std::set<int>,
                                     std::shared_ptr<StopSignal>, bool) {}
void ProxyDhcpListener::stop() {}
std::optional<std::vector<std::uint8_t>> ProxyDhcpListener::build_response(const std::vector<std::uint8_t>&) const {
  return std::nullopt;
}
std::string ProxyDhcpListener::thread_name() const { return "ProxyDHCP"; }
void ProxyDhcpListener::run() { mark_ready("the ProxyDHCP listener is not available yet"); }

}  // namespace tarnbeck
