/*
 * Keeps the time of the last allowed answer for each source and measures the caller's clock
 * against it. Expired entries are swept only when a source not yet in the table finds it full.
 */
#include "netboot/reply_pacer.h"

#include <iterator>

namespace tarnbeck {

ReplyPacer::ReplyPacer(std::chrono::milliseconds interval, std::size_t max_sources)
    : interval_(interval), max_sources_(max_sources) {}

bool ReplyPacer::allow(const boost::asio::ip::address& source, std::chrono::steady_clock::time_point now) {
  auto found = last_answer_.find(source);
  if (found != last_answer_.end()) {
    // A refusal leaves the stored time alone, so a source that keeps sending is still answered
    // once per interval.
    if (now - found->second < interval_) return false;
    found->second = now;
    return true;
  }
  if (last_answer_.size() >= max_sources_) forget_expired(now);
  if (last_answer_.size() >= max_sources_) return false;
  last_answer_.emplace(source, now);
  return true;
}

void ReplyPacer::forget_expired(std::chrono::steady_clock::time_point now) {
  for (auto it = last_answer_.begin(); it != last_answer_.end();)
    it = now - it->second >= interval_ ? last_answer_.erase(it) : std::next(it);
}

}  // namespace tarnbeck
