#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace tarnbeck::testing {

// Records the engine's log records while it lives. Records may arrive from service threads.
class LogCapture {
 public:
  LogCapture() : shared_(std::make_shared<Shared>()) {
    log::set_capture([shared = shared_](log::Level level, const std::string& record) {
      std::lock_guard lock(shared->mutex);
      shared->records.push_back({level, record});
    });
  }
  ~LogCapture() { log::set_capture({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record as written, each followed by a line feed.
  std::string text() const {
    std::string all;
    for (const auto& record : snapshot()) all += record.text + "\n";
    return all;
  }

  // The records of one level as written.
  std::vector<std::string> records(log::Level level) const {
    std::vector<std::string> found;
    for (const auto& record : snapshot())
      if (record.level == level) found.push_back(record.text);
    return found;
  }

  // Every record as "LEVEL message", without the time stamp.
  std::vector<std::string> lines() const {
    std::vector<std::string> found;
    for (const auto& record : snapshot())
      found.push_back(std::string(log::level_name(record.level)) + " " +
                      record.text.substr(record.text.find("] ") + 2));
    return found;
  }

  bool contains(const std::string& text) const { return this->text().find(text) != std::string::npos; }

  // Waits until some record contains the text; false after the time.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(3)) const {
    return wait_until([&] { return contains(text); }, timeout);
  }

  // Waits until one line ("LEVEL message") equals the given one; false after the time.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(3)) const {
    return wait_until(
        [&] {
          auto current = lines();
          return std::find(current.begin(), current.end(), line) != current.end();
        },
        timeout);
  }

 private:
  struct Record {
    log::Level level;
    std::string text;
  };
  struct Shared {
    std::mutex mutex;
    std::vector<Record> records;
  };

  std::vector<Record> snapshot() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->records;
  }

  template <typename Condition>
  static bool wait_until(Condition done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace tarnbeck::testing
