#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tarnbeck::platform {

// Tells the service manager that started this process how the server is doing ("READY=1" once
// every service is bound, "STOPPING=1" when it stops), through the datagram socket that
// NOTIFY_SOCKET names. Does nothing when the variable is unset, when the message cannot be
// sent, and on Windows, which has no such manager.
void notify_service_manager(std::string_view state);

// The watchdog interval the service manager asks for (WATCHDOG_USEC, for this process when
// WATCHDOG_PID names one); nothing when it asks for none, and on Windows.
std::optional<std::chrono::microseconds> service_watchdog_interval();

}  // namespace tarnbeck::platform
