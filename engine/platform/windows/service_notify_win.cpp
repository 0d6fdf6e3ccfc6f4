#include "platform/service_notify.h"

namespace tarnbeck::platform {

void notify_service_manager(std::string_view) {}

}  // namespace tarnbeck::platform
