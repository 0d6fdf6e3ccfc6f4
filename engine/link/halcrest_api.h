#pragma once

#include <chrono>
#include <string>

#include "base/json_files.h"

namespace tarnbeck {

// Calls one action of the suite's REST API ("sync", "job-status", "report") as a JSON POST with
// the connection token, and returns the answer, which must be a JSON object. The link record
// is read afresh for every call. Fails with one message: "Tarnbeck is not linked to a Halcrest
// site", "Halcrest returned HTTP {status}: {detail}", "Halcrest connection failed: {reason}",
// "Halcrest returned an invalid JSON response" or "Halcrest returned an invalid response"; a
// time-out while the answer is read fails with the HTTP client's reason.
JsonObject halcrest_api_request(const std::string& action, const JsonObject& payload,
                                std::chrono::seconds timeout = std::chrono::seconds(15));

// The first `characters` characters of the first `bytes` bytes, read as UTF-8 with every
// undecodable part replaced.
std::string text_excerpt(const std::string& body, std::size_t bytes, std::size_t characters);

}  // namespace tarnbeck
