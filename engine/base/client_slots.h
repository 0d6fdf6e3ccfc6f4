#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarnbeck {

// Counts the work in progress overall and per client (a connection, a transfer) against two
// limits. A slot is held by a Ticket and given back when the ticket ends, on any thread.
class ClientSlots {
 public:
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    explicit operator bool() const { return slots_ != nullptr; }

   private:
    friend class ClientSlots;
    Ticket(std::shared_ptr<ClientSlots> slots, std::string client);
    void release();

    std::shared_ptr<ClientSlots> slots_;
    std::string client_;
  };

  // Which limit kept a client from a slot.
  enum class Refusal { none, all_in_use, client_at_limit };

  ClientSlots(std::size_t total_limit, std::size_t per_client_limit);

  // A held slot, or an empty ticket when either limit is reached; `refusal` then says which.
  static Ticket acquire(const std::shared_ptr<ClientSlots>& slots, const std::string& client,
                        Refusal* refusal = nullptr);

  std::size_t total_limit() const { return total_limit_; }

  std::size_t in_use() const;

 private:
  void give_back(const std::string& client);

  const std::size_t total_limit_;
  const std::size_t per_client_limit_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<std::string, std::size_t> per_client_;
};

}  // namespace tarnbeck
