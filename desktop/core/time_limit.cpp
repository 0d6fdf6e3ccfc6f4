/*
 * Runs a job on a detached thread and hands its result back through a block that both threads own.
 * An empty answer can mean a timeout or a job that returned an empty string.
 */
#include "core/time_limit.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tarnbeck::desktop {

std::string result_within(std::function<std::string()> work, std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::optional<std::string> result;
  };
  // Shared ownership keeps the lock and result alive for a worker that finishes after the caller
  // has left.
  auto shared = std::make_shared<Shared>();
  std::thread([shared, work = std::move(work)] {
    // The job runs without the lock; otherwise the waiting caller could not get the lock back at
    // its limit.
    std::string result = work();
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->result = std::move(result);
    shared->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> guard(shared->lock);
  // The predicate covers a result stored before the wait began as well as spurious wake-ups.
  if (!shared->done.wait_for(guard, limit, [&] { return shared->result.has_value(); })) return {};
  return *shared->result;
}

}  // namespace tarnbeck::desktop
