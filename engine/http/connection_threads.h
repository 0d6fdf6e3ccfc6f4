#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace tarnbeck {

// Runs every connection on a thread of its own. A thread that has finished its connection
// waits a short while for the next one instead of ending: a connection handed to a waiting
// thread starts at once, while a newly created thread queues behind the busy ones for the
// processor, which on a loaded machine costs a whole time slice per request.
class ConnectionThreads {
 public:
  ConnectionThreads(std::size_t max_waiting, std::chrono::milliseconds wait_limit);
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Hands the work to a waiting thread, or starts a thread for it; fails with
  // std::system_error when no thread can be started. Never waits for other work to finish.
  void run(std::function<void()> work);

  // Threads waiting for work right now.
  std::size_t waiting() const;

 private:
  struct Shared;
  // Runs the first work, then further work as long as some arrives within the wait limit.
  static void work_loop(const std::shared_ptr<Shared>& shared, std::function<void()> work);

  std::shared_ptr<Shared> shared_;
};

}  // namespace tarnbeck
