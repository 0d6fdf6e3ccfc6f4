#include "http/connection_threads.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tarnbeck {

struct ConnectionThreads::Shared {
  std::size_t max_waiting;
  std::chrono::milliseconds wait_limit;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  // Never longer than `waiting`: each queued piece of work has a waiting thread of its own.
  std::deque<std::function<void()>> queue;
  std::size_t waiting = 0;
};

void ConnectionThreads::work_loop(const std::shared_ptr<Shared>& shared, std::function<void()> work) {
  for (;;) {
    work();
    work = nullptr;
    std::unique_lock lock(shared->mutex);
    if (shared->waiting >= shared->max_waiting) return;
    ++shared->waiting;
    bool handed = shared->work_ready.wait_for(lock, shared->wait_limit, [&] { return !shared->queue.empty(); });
    --shared->waiting;
    if (!handed) return;
    work = std::move(shared->queue.front());
    shared->queue.pop_front();
  }
}

ConnectionThreads::ConnectionThreads(std::size_t max_waiting, std::chrono::milliseconds wait_limit)
    : shared_(std::make_shared<Shared>()) {
  shared_->max_waiting = max_waiting;
  shared_->wait_limit = wait_limit;
}

// Waiting threads keep the shared state alive and end on their own after the wait limit.
ConnectionThreads::~ConnectionThreads() = default;

void ConnectionThreads::run(std::function<void()> work) {
  {
    std::unique_lock lock(shared_->mutex);
    if (shared_->queue.size() < shared_->waiting) {
      shared_->queue.push_back(std::move(work));
      // Woken after the lock is given up, the thread does not wait for it again at once.
      lock.unlock();
      shared_->work_ready.notify_one();
      return;
    }
  }
  std::thread(work_loop, shared_, std::move(work)).detach();
}

std::size_t ConnectionThreads::waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->waiting - shared_->queue.size();
}

}  // namespace tarnbeck
