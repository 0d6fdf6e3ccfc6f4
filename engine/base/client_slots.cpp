/*
 * Hands out counted slots as move-only tickets. acquire checks the client's count and then the
 * total under one lock, raises both and returns a ticket that shares ownership of the counter.
 * Ending that ticket, or assigning over it, lowers both counts through give_back. An empty ticket
 * has no counter, so ending it changes nothing.
 */
#include "base/client_slots.h"

#include <utility>

namespace tarnbeck {

ClientSlots::Ticket::Ticket(std::shared_ptr<ClientSlots> slots, std::string client)
    : slots_(std::move(slots)), client_(std::move(client)) {}

ClientSlots::Ticket::Ticket(Ticket&& other) noexcept
    : slots_(std::move(other.slots_)), client_(std::move(other.client_)) {
  other.slots_.reset();
}

ClientSlots::Ticket& ClientSlots::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The slot held so far goes back first; overwriting slots_ alone would leave it counted for
    // good.
    release();
    slots_ = std::move(other.slots_);
    client_ = std::move(other.client_);
    other.slots_.reset();
  }
  return *this;
}

ClientSlots::Ticket::~Ticket() { release(); }

void ClientSlots::Ticket::release() {
  if (slots_) slots_->give_back(client_);
  // Emptied, so a second release does nothing. This may destroy the counter, by which time
  // give_back has unlocked its mutex.
  slots_.reset();
}

ClientSlots::ClientSlots(std::size_t total_limit, std::size_t per_client_limit)
    : total_limit_(total_limit), per_client_limit_(per_client_limit) {}

ClientSlots::Ticket ClientSlots::acquire(const std::shared_ptr<ClientSlots>& slots, const std::string& client,
                                         Refusal* refusal) {
  std::lock_guard lock(slots->mutex_);
  auto refuse = [refusal](Refusal why) {
    if (refusal) *refusal = why;
    return Ticket();
  };
  // A client that holds its share already is refused as such, even when every slot is taken.
  auto mine_now = slots->per_client_.find(client);
  if (mine_now != slots->per_client_.end() && mine_now->second >= slots->per_client_limit_)
    return refuse(Refusal::client_at_limit);
  if (slots->total_ >= slots->total_limit_) return refuse(Refusal::all_in_use);
  // Reached only past both checks, so a refused client leaves no zero entry in the map.
  std::size_t& mine = slots->per_client_[client];
  if (refusal) *refusal = Refusal::none;
  ++mine;
  ++slots->total_;
  return Ticket(slots, client);
}

std::size_t ClientSlots::in_use() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void ClientSlots::give_back(const std::string& client) {
  std::lock_guard lock(mutex_);
  --total_;
  auto found = per_client_.find(client);
  // Dropping a count that reaches zero keeps the map to clients that hold a slot.
  if (found != per_client_.end() && --found->second == 0) per_client_.erase(found);
}

}  // namespace tarnbeck
