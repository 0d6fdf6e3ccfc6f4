#include "base/service_limits.h"

#include <algorithm>

namespace tarnbeck {
namespace {

constexpr std::size_t descriptor_reserve = 128;
constexpr std::size_t descriptors_per_client_task = 2;

}  // namespace

ServiceLimits limits_for_descriptors(std::size_t descriptor_limit) {
  ServiceLimits limits;
  std::size_t spare = descriptor_limit > descriptor_reserve ? descriptor_limit - descriptor_reserve : 0;
  std::size_t tasks = spare / descriptors_per_client_task;
  // Five eighths of what is left for HTTP, a quarter for TFTP, at least one each.
  limits.http_connections = std::clamp<std::size_t>(tasks * 5 / 8, 1, limits.http_connections);
  limits.tftp_transfers = std::clamp<std::size_t>(tasks / 4, 1, limits.tftp_transfers);
  limits.http_connections_per_client = std::min(limits.http_connections_per_client, limits.http_connections);
  limits.tftp_transfers_per_client = std::min(limits.tftp_transfers_per_client, limits.tftp_transfers);
  return limits;
}

}  // namespace tarnbeck
