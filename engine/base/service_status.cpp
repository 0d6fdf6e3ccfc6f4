/*
 * Reports the engine's state to the service manager: a status line, requests for more start time,
 * and watchdog signals. The idle line is kept in a mutex-guarded global so that a BusyStatus can
 * restore it when it ends.
 */
#include "base/service_status.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/process_info.h"
#include "platform/service_notify.h"

namespace tarnbeck {
namespace {

std::mutex idle_mutex;
std::string idle_text;

void send_idle_status() {
  // Held while sending too, so an older line cannot overtake a newer one.
  std::lock_guard lock(idle_mutex);
  if (!idle_text.empty()) platform::notify_service_manager("STATUS=" + idle_text);
}

constexpr auto extension_period = std::chrono::seconds(20);
constexpr const char* extension = "EXTEND_TIMEOUT_USEC=60000000";

}  // namespace

void set_idle_status(const std::string& text) {
  {
    // Released before send_idle_status, which locks the same non-recursive mutex and would
    // otherwise deadlock.
    std::lock_guard lock(idle_mutex);
    idle_text = text;
  }
  send_idle_status();
}

std::string serving_status(std::size_t media) { return "Serving " + std::to_string(media) + " media to PXE clients"; }

struct BusyStatus::Extender {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::thread thread;
};

BusyStatus::BusyStatus(const std::string& text, StartTime start_time) {
  platform::notify_service_manager("STATUS=" + text);
  if (start_time != StartTime::extended) return;
  platform::notify_service_manager(extension);
  extender_ = std::make_shared<Extender>();
  extender_->thread = std::thread([extender = extender_] {
    std::unique_lock lock(extender->mutex);
    // A timeout returns false and asks for more time; `done` ends the wait at once, so the
    // destructor need not sit out the 20 seconds.
    while (!extender->changed.wait_for(lock, extension_period, [&] { return extender->done; }))
      platform::notify_service_manager(extension);
  });
}

BusyStatus::~BusyStatus() {
  if (extender_) {
    {
      std::lock_guard lock(extender_->mutex);
      extender_->done = true;
    }
    extender_->changed.notify_all();
    extender_->thread.join();
  }
  send_idle_status();
}

void start_service_watchdog(std::vector<std::shared_ptr<Service>> services, std::shared_ptr<Signal> stop) {
  const auto interval = platform::service_watchdog_interval();
  if (!interval) return;
  // With an interval of 30 s the services are checked every 10 s and each must have beaten within
  // the last 15 s.
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 3);
  const auto limit = *interval / 2;
  std::thread([services = std::move(services), stop, period, limit] {
    platform::set_thread_name("Watchdog");
    while (!stop->wait_for(period)) {
      bool alive = true;
      for (const auto& service : services) alive = alive && service->responsive(limit);
      if (alive) platform::notify_service_manager("WATCHDOG=1");
    }
  }).detach();
}

}  // namespace tarnbeck
