#pragma once

namespace tarnbeck {

// The engine's version, set once by the project's build: status document, dashboard, Server
// header, User-Agent.
inline constexpr const char* VERSION = TARNBECK_VERSION;

// "Tarnbeck/0.8.13": how the engine names itself in the Server header and as User-Agent.
inline constexpr const char* PRODUCT_TOKEN = "Tarnbeck/" TARNBECK_VERSION;

}  // namespace tarnbeck
