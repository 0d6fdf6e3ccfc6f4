#pragma once

namespace tarnbeck {

// The engine's version, set once by the project's build: status document, dashboard, Server
// header, User-Agent.
inline constexpr const char* VERSION = TARNBECK_VERSION;

}  // namespace tarnbeck
