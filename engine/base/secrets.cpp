/*
 * Creates the share password and the report token, and replaces stored ones that are too weak.
 * Both ensure functions trim the stored value, return it if it is long enough, and otherwise
 * generate a new one, put it in the settings and write the whole configuration to disk.
 */
#include "base/secrets.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/secure_random.h"

namespace tarnbeck {
namespace {

constexpr std::string_view upper_letters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view lower_letters = "abcdefghijkmnopqrstuvwxyz";
constexpr std::string_view digits = "23456789";

// Uniform secure draw from [0, bound) by rejection, so no value is favoured.
std::size_t secure_below(std::size_t bound) {
  // The largest multiple of `bound` that fits, so each remainder is equally likely. For 24 it is
  // 4294967280, and the 16 values from there up are drawn again. `bound` must not be 0.
  const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % static_cast<std::uint32_t>(bound));
  for (;;) {
    auto bytes = platform::secure_random_bytes(4);
    std::uint32_t value =
        (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    if (value < limit) return value % bound;
  }
}

char secure_choice(std::string_view alphabet) { return alphabet[secure_below(alphabet.size())]; }

}  // namespace

std::string generate_smb_password() {
  const std::string all = std::string(upper_letters) + std::string(lower_letters) + std::string(digits);
  std::string password;
  password += secure_choice(upper_letters);
  password += secure_choice(lower_letters);
  password += secure_choice(digits);
  while (password.size() < 24) password += secure_choice(all);
  // Fisher-Yates shuffle: without it the first three positions would always be an upper-case
  // letter, a lower-case letter and a digit.
  for (std::size_t i = password.size() - 1; i > 0; --i) std::swap(password[i], password[secure_below(i + 1)]);
  return password;
}

std::string generate_report_token() {
  auto bytes = platform::secure_random_bytes(32);
  return base64_url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string ensure_smb_password(Settings& settings) {
  std::string current = trim(settings.smb_password());
  if (!current.empty() && to_lower_ascii(current) != "auto" && utf8_length(current) >= 16) return current;
  std::string password = generate_smb_password();
  // Set before saving, so when the save throws, the new password is still held in memory.
  settings.set(Setting::smb_password, password);
  save_config(settings.values());
  return password;
}

std::string ensure_report_token(Settings& settings) {
  std::string current = trim(settings.report_token());
  if (utf8_length(current) >= 24) return current;
  std::string token = generate_report_token();
  settings.set(Setting::report_token, token);
  save_config(settings.values());
  return token;
}

}  // namespace tarnbeck
