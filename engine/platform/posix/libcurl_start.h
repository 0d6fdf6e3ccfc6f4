#pragma once

namespace tarnbeck::platform {

// Starts libcurl once per process, before the first transfer; fails when it cannot start.
void start_libcurl();

}  // namespace tarnbeck::platform
