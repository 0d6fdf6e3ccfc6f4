#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tarnbeck::log {

// Counts records per source in fixed windows. Sources beyond the table's size share one
// entry, so a flood from many spoofed addresses is bounded as one source. Not thread-safe.
class SourceBudget {
 public:
  using clock = std::chrono::steady_clock;

  struct Suppressed {
    std::string source;
    long count;
  };

  SourceBudget(int records_per_window, std::chrono::milliseconds window, std::size_t max_sources = 1024);

  // Whether a record from `source` may be written now.
  bool admit(const std::string& source, clock::time_point now);

  // Sources whose window has passed with records suppressed, each reported once; their
  // entries are forgotten. Looks at most once per second.
  std::vector<Suppressed> take_finished(clock::time_point now);

 private:
  struct Window {
    clock::time_point start;
    int written = 0;
    long suppressed = 0;
  };

  int records_per_window_;
  std::chrono::milliseconds window_;
  std::size_t max_sources_;
  clock::time_point last_sweep_{};
  std::map<std::string, Window> windows_;
};

}  // namespace tarnbeck::log
