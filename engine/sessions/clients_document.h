#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json_files.h"
#include "sessions/boot_sessions.h"

namespace tarnbeck {

// The boot sessions as /api/clients serves them and the Clients page shows them.
struct ClientsDocument {
  JsonObject value;                         // {"clients": [...], "diagnosed": N, "dropped_events": N}
  std::shared_ptr<const std::string> json;  // the same, serialised once for every reader
};

// How many of each client's newest steps the list shows; the whole session is at /api/clients/{id}.
constexpr std::size_t listed_steps = 10;
// The largest /api/clients: past it, the step lists of the clients at the end of the list are
// left out (each still names its stage, last step time and diagnosis).
constexpr std::size_t clients_document_limit = 1024 * 1024;

// One client as a document shows it: identity, architecture in words, stage, diagnosis, and its
// steps with the live bytes, rate and time left of a transfer still running.
JsonObject client_json(const BootSessions::View& view, SteadyTime now);

// The whole list, at most `byte_limit` bytes once serialised.
ClientsDocument build_clients_document(const std::vector<BootSessions::View>& views, std::uint64_t dropped_events,
                                       SteadyTime now, std::size_t byte_limit = clients_document_limit);

// One serialised list shared by every reader for about a second, so a page that many browsers
// reload, or a burst of API reads, builds it once.
class ClientsDocuments {
 public:
  explicit ClientsDocuments(std::shared_ptr<const BootSessions> sessions,
                            std::chrono::milliseconds keep = std::chrono::seconds(1));
  std::shared_ptr<const ClientsDocument> current();
  // One session whole, or nothing for an unknown serial.
  std::optional<JsonObject> client(std::uint64_t serial) const;
  // How many clients there are, and how many of them are stuck with a diagnosis.
  std::pair<std::size_t, std::size_t> counts();

 private:
  std::shared_ptr<const BootSessions> sessions_;
  std::chrono::milliseconds keep_;
  std::mutex mutex_;
  std::shared_ptr<const ClientsDocument> cached_;
  SteadyTime built_{};
};

}  // namespace tarnbeck
