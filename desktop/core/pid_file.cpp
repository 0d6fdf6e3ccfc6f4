/*
 * Reads and writes the small text file that holds a process identifier. read_pid loads a bounded
 * amount and leaves all checks of the content to parse_pid, so a missing, overlong or malformed
 * file all give nullopt.
 */
#include "core/pid_file.h"

#include <charconv>
#include <fstream>

#include "platform/shared_file.h"

namespace tarnbeck::desktop {

std::optional<long> parse_pid(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  // from_chars accepts a minus but no plus, so one plus is removed here; a second one is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12a"; a number too large for long sets the error.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::optional<long> read_pid(const std::filesystem::path& file) {
  std::error_code error;
  auto in = platform::open_for_reading(file, error);
  if (!in) return std::nullopt;
  // One byte more than the 64 accepted, so a full buffer reveals a longer file.
  char text[65];
  in->read(text, sizeof text);
  std::size_t size = static_cast<std::size_t>(in->gcount());
  if (size == sizeof text) return std::nullopt;  // far longer than any identifier
  return parse_pid(std::string_view(text, size));
}

bool write_pid(const std::filesystem::path& file, long pid) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << pid;
  // Closing flushes the digits, so a failed write shows in the stream state only after this.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace tarnbeck::desktop
