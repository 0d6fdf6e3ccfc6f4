/*
 * Formats log records and sends them, under one mutex, to standard output, a log file and an
 * optional capture function. An ordinary message is escaped and stamped before the lock is taken;
 * then finished reports on suppressed messages go out, and the record follows. Messages that name
 * a source must also be admitted by that source's budget. error_output takes the same mutex but
 * writes to standard error alone.
 */
#include "base/log.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeinfo>

#include "base/log_budget.h"
#include "base/log_file.h"
#include "base/text.h"
#include "platform/local_time.h"

namespace tarnbeck::log {
namespace {

// What the log calls share; its members are used with `mutex` held.
struct Sinks {
  std::mutex mutex;
  LogFile file;
  std::function<void(Level, const std::string&)> capture;
  Budget budget;
  // Declared after `budget`, which it reads: members are initialised in the order of their
  // declaration.
  SourceBudget sources{budget.records, budget.window};
};

Sinks& sinks() {
  // Never destroyed: detached service threads may still log while the process ends.
  static Sinks* instance = new Sinks;
  return *instance;
}

// Called with the mutex held; the record is formatted already.
void emit(Sinks& s, Level level, const std::string& record) {
  std::cout << record << '\n' << std::flush;
  s.file.write(record);
  // Runs with the mutex held, so a capture that logs would lock the mutex again on the same thread
  // and hang.
  if (s.capture) s.capture(level, record);
}

// Called with the mutex held. It uses emit rather than write, which would lock again.
void report_suppressed(Sinks& s) {
  for (const auto& finished : s.sources.take_finished(SourceBudget::clock::now()))
    emit(s, Level::warning,
         format_record(Level::warning,
                       std::to_string(finished.count) + " similar messages suppressed from " + finished.source));
}

// `escaped` is the record's text with control characters written out already.
void write_escaped(Level level, const std::string& escaped) {
  // The text is appended rather than passed to format_record, which would escape the line breaks
  // of a trace.
  std::string record = format_record(level, "") + escaped;
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  report_suppressed(s);
  emit(s, level, record);
}

void write(Level level, const std::string& text) { write_escaped(level, escape_control_characters(text)); }

void write_from(Level level, const std::string& source, const std::string& text) {
  std::string record = format_record(level, text);
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  report_suppressed(s);
  // A refused record is dropped here, after the reports, so they go out even when the message
  // itself does not.
  if (s.sources.admit(source, SourceBudget::clock::now())) emit(s, level, record);
}

std::string demangled(const char* name) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter. A name it
  // cannot read is returned as it is.
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// Rethrows the failure to learn its type and text, then calls itself for the exception nested
// inside, one line per level. An outer A holding B gives "Traceback: A: ..." and, below it,
// "Caused by: B: ...". `depth` only chooses the label.
void describe_into(const std::exception_ptr& failure, std::string& out, int depth) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    out += depth == 0 ? "Traceback: " : "Caused by: ";
    out += escape_control_characters(demangled(typeid(e).name()) + ": " + e.what());
    try {
      // Does nothing when `e` carries no nested exception, which ends the recursion.
      std::rethrow_if_nested(e);
    } catch (...) {
      out += '\n';
      describe_into(std::current_exception(), out, depth + 1);
    }
  } catch (...) {
    // Something thrown that is not a std::exception has no text to show and ends the chain.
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
  // Reached only by a value outside the enumeration.
  return "INFO";
}

// Builds "date time,mmm [LEVEL] message" with the message escaped, so one record stays on one
// line. It touches no shared sink and can run before the mutex is taken.
std::string format_record(Level level, const std::string& message) {
  const auto now = std::chrono::system_clock::now();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // The local time of a second is looked up and formatted once on each thread.
  thread_local std::time_t stamped = -1;
  // Kept per thread, so the cached stamp needs no lock.
  thread_local char stamp[32] = "";
  const std::time_t second = std::chrono::system_clock::to_time_t(now);
  if (second != stamped) {
    std::tm tm = platform::local_time(second);
    if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm) == 0) stamp[0] = '\0';
    stamped = second;
  }
  const std::string_view level_text = level_name(level);
  std::string record;
  // The 6 covers the comma, three digits and " ["; the 2 covers "] ". Escapes may lengthen the
  // message beyond this, and the string then grows.
  record.reserve(std::strlen(stamp) + 6 + level_text.size() + 2 + message.size());
  record += stamp;
  record += ',';
  // Digit by digit to keep leading zeros: 45 ms gives 0, 4, 5.
  record += static_cast<char>('0' + millis / 100);
  record += static_cast<char>('0' + millis / 10 % 10);
  record += static_cast<char>('0' + millis % 10);
  record += " [";
  record += level_text;
  record += "] ";
  record += escape_control_characters(message);
  return record;
}

void open_log_file(const std::filesystem::path& file, Rotation rotation) {
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  s.file.open(file, rotation.max_bytes, rotation.kept_files);
}

void close_log_file() {
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  s.file.close();
}

// Replaces any earlier capture; an empty function turns capturing off, as emit tests for it.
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
  // The trace's own line breaks stay; its texts were escaped as it was built.
  write_escaped(Level::error, escape_control_characters(message) + "\n" + describe_failure(failure));
}

void info_kept_on_rotation(const std::string& message) {
  // Formatted once, so the kept copy and the emitted record carry the same time.
  std::string record = format_record(Level::info, message);
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  s.file.keep(record);
  emit(s, Level::info, record);
}

void info_from(const std::string& source, const std::string& message) { write_from(Level::info, source, message); }
void warning_from(const std::string& source, const std::string& message) {
  write_from(Level::warning, source, message);
}

void set_budget(Budget budget) {
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  s.budget = budget;
  // A new SourceBudget takes over, so counting starts afresh under the new limits.
  s.sources = SourceBudget(budget.records, budget.window);
}

void error_output(const std::string& message, const std::exception_ptr& failure) {
  std::string text = format_record(Level::error, message);
  if (failure) {
    text += '\n';
    text += describe_failure(failure);
  }
  // Locked only for the output, so it does not interleave with records that emit is writing to the
  // same console.
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  std::cerr << text << '\n' << std::flush;
}

// A null failure gives an empty string; rethrowing a null pointer is not allowed.
std::string describe_failure(const std::exception_ptr& failure) {
  std::string out;
  if (failure) describe_into(failure, out, 0);
  return out;
}

}  // namespace tarnbeck::log
