#pragma once

namespace tarnbeck {

// The engine's only version value: status document, dashboard, Server header, User-Agent.
inline constexpr const char* VERSION = "0.8.13";

}  // namespace tarnbeck
