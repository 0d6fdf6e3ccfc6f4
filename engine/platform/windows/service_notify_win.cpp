/*
 * Sends nothing to a service manager and reports no watchdog interval.
 */
#include "platform/service_notify.h"

namespace tarnbeck::platform {

void notify_service_manager(std::string_view) {}

std::optional<std::chrono::microseconds> service_watchdog_interval() { return std::nullopt; }

}  // namespace tarnbeck::platform
