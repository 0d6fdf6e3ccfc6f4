/*
 * Rations log records per source in fixed time windows. admit charges a record to its source's
 * entry and says whether it may be written; take_finished later removes entries whose window has
 * passed and hands back the suppressed counts. Both share one map, so a refused record stays
 * counted until a sweep collects it.
 */
#include "base/log_budget.h"

namespace tarnbeck::log {
namespace {

const std::string many_sources = "other sources";

}  // namespace

SourceBudget::SourceBudget(int records_per_window, std::chrono::milliseconds window, std::size_t max_sources)
    : records_per_window_(records_per_window), window_(window), max_sources_(max_sources) {}

bool SourceBudget::admit(const std::string& source, clock::time_point now) {
  auto found = windows_.find(source);
  if (found == windows_.end()) {
    // The shared entry may itself take the map one past max_sources_.
    const std::string& key = windows_.size() < max_sources_ ? source : many_sources;
    found = windows_.try_emplace(key, Window{now}).first;
  }
  Window& window = found->second;
  // A window with suppressed records is not restarted here, since that would lose the count; its
  // source stays refused until take_finished erases the entry.
  if (now - window.start >= window_ && window.suppressed == 0) window = Window{now};
  if (window.written < records_per_window_) {
    ++window.written;
    return true;
  }
  ++window.suppressed;
  return false;
}

std::vector<SourceBudget::Suppressed> SourceBudget::take_finished(clock::time_point now) {
  std::vector<Suppressed> finished;
  if (now - last_sweep_ < std::chrono::seconds(1)) return finished;
  last_sweep_ = now;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start < window_) {
      ++it;
      continue;
    }
    if (it->second.suppressed > 0) finished.push_back({it->first, it->second.suppressed});
    it = windows_.erase(it);
  }
  return finished;
}

}  // namespace tarnbeck::log
