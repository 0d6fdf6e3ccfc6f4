#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cxxabi.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "platform/local_time.h"

namespace tarnbeck::log {
namespace {

struct Sinks {
  std::mutex mutex;
  std::ofstream file;
  std::function<void(Level, const std::string&)> capture;
};

Sinks& sinks() {
  // Never destroyed: detached service threads may still log while the process ends.
  static Sinks* instance = new Sinks;
  return *instance;
}

void write(Level level, const std::string& text) {
  std::string record = format_record(level, text);
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  std::cout << record << '\n' << std::flush;
  if (s.file.is_open()) s.file << record << '\n' << std::flush;
  if (s.capture) s.capture(level, record);
}

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

void describe_into(const std::exception_ptr& failure, std::string& out, int depth) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    out += depth == 0 ? "Traceback: " : "Caused by: ";
    out += demangled(typeid(e).name()) + ": " + e.what();
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      out += '\n';
      describe_into(std::current_exception(), out, depth + 1);
    }
  } catch (...) {
    out += depth == 0 ? "Traceback: " : "Caused by: ";
    out += "unknown exception";
  }
}

}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::info: return "INFO";
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
  }
  return "INFO";
}

std::string format_record(Level level, const std::string& message) {
  auto now = std::chrono::system_clock::now();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm = platform::local_time(std::chrono::system_clock::to_time_t(now));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  char prefix[48];
  std::snprintf(prefix, sizeof prefix, "%s,%03d [", stamp, static_cast<int>(millis));
  return std::string(prefix) + level_name(level) + "] " + message;
}

void open_log_file(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  if (s.file.is_open()) s.file.close();
  s.file.open(file, std::ios::app | std::ios::binary);
}

void set_capture(std::function<void(Level, const std::string&)> capture) {
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  s.capture = std::move(capture);
}

void info(const std::string& message) { write(Level::info, message); }
void warning(const std::string& message) { write(Level::warning, message); }
void error(const std::string& message) { write(Level::error, message); }

void error(const std::string& message, const std::exception_ptr& failure) {
  if (!failure) return write(Level::error, message);
  write(Level::error, message + "\n" + describe_failure(failure));
}

std::string describe_failure(const std::exception_ptr& failure) {
  std::string out;
  if (failure) describe_into(failure, out, 0);
  return out;
}

}  // namespace tarnbeck::log
