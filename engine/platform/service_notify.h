#pragma once

#include <string_view>

namespace tarnbeck::platform {

// Tells the service manager that started this process how the server is doing ("READY=1" once
// every service is bound, "STOPPING=1" when it stops), through the datagram socket that
// NOTIFY_SOCKET names. Does nothing when the variable is unset, when the message cannot be
// sent, and on Windows, which has no such manager.
void notify_service_manager(std::string_view state);

}  // namespace tarnbeck::platform
