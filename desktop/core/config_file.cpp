/*
 * Reads config.json into a generic JSON object and writes files back without leaving them half
 * written. Loading reports each problem as text in the result instead of throwing. Saving is made
 * of separate steps: build the text, copy the old file aside, then write a temporary file and swap
 * it in; the caller chooses their order.
 */
#include "core/config_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/utf8_path.h"
#include "platform/shared_file.h"

namespace tarnbeck::desktop {
namespace {

namespace fs = std::filesystem;

// The file's bytes, or the reason they cannot be read.
Failure read_bytes(const fs::path& file, std::string& bytes) {
  std::error_code error;
  auto in = platform::open_for_reading(file, error);
  if (!in) return path_utf8(file) + ": " + error.message();
  bytes.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
  if (in->bad()) return path_utf8(file) + ": the file could not be read";
  return std::nullopt;
}

// A copy with the members of every object in byte order of their names.
nlohmann::ordered_json in_name_order(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // ordered_json keeps insertion order, so inserting in map order fixes the output order; the
    // recursion does the same for nested objects.
    for (const auto& [name, member] : value.items()) out[name] = in_name_order(member);  // std::map order
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& element : value) out.push_back(in_name_order(element));
    return out;
  }
  return nlohmann::ordered_json(value);
}

}  // namespace

ConfigMap load_config_map(const fs::path& file) {
  ConfigMap config;
  std::string text;
  // The assignment is also the test: a set Failure means an error, and the object stays empty.
  if ((config.error = read_bytes(file, text))) return config;
  // The last argument turns exceptions off, so bad syntax comes back as a discarded value.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    config.error = "config.json is not valid JSON";
  } else if (!value.is_object()) {
    config.error = "config.json does not hold a JSON object";
  } else {
    config.object = std::move(value);
  }
  return config;
}

std::string config_text(const nlohmann::json& object, std::string_view line_end) {
  return in_name_order(object).dump(2) + std::string(line_end);
}

void back_up_file(const fs::path& file) {
  std::string bytes;
  // Reading comes first, so an unreadable file does not truncate an earlier backup.
  if (read_bytes(file, bytes)) return;
  std::ofstream out(fs::path(file) += ".bak", std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Failure write_file_atomically(const fs::path& file, std::string_view bytes) {
  // += adds to the name without a separator: config.json becomes config.json.tmp beside it.
  fs::path temporary = fs::path(file) += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return path_utf8(temporary) + ": " + std::strerror(errno);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a full disk may only show here; the stream is
    // therefore checked after it, before the swap.
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return path_utf8(temporary) + ": the file could not be written completely";
    }
  }
  if (std::error_code error = platform::replace_file(temporary, file)) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return path_utf8(file) + ": " + error.message();
  }
  return std::nullopt;
}

}  // namespace tarnbeck::desktop
