/*
 * Builds the feed address and supplies the report token, reusing the one in config.json or
 * creating and saving a new one. Details are filled in along the way, so the caller should use
 * them only when no failure is returned.
 */
#include "core/report_details.h"

#include "base/text.h"
#include "base/token_encoding.h"
#include "core/config_file.h"
#include "core/install_layout.h"

namespace tarnbeck::desktop {

Failure integration_details(const std::filesystem::path& root, const std::string& dashboard_address,
                            const RandomBytes& random, ReportDetails& details) {
  const auto file = layout::config(root);
  ConfigMap config = load_config_map(file);
  if (config.error) return config.error;
  std::string address = dashboard_address;
  while (!address.empty() && address.back() == '/') address.pop_back();
  details.feed_address = address + "/api/deployments";

  auto member = config.object.find("report_token");
  if (member != config.object.end() && member->is_string()) {
    std::string token = trim(member->get<std::string>());
    // A token that is long enough is returned without touching the file. New ones encode 32 bytes
    // to at least 43 characters, so the next call keeps them.
    if (token.size() >= 24) {
      details.token = token;
      return std::nullopt;
    }
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes = random(32);
  } catch (const std::exception& error) {
    return std::string("could not create integration token: ") + error.what();
  }
  details.token = base64_encode(std::string(bytes.begin(), bytes.end()), Base64Alphabet::url_safe);
  // Changes one member of the loaded object, so the other settings are written back with it.
  config.object["report_token"] = details.token;
  std::string text;
  try {
    text = config_text(config.object, "\r\n");
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  back_up_file(file);
  return write_file_atomically(file, text);
}

}  // namespace tarnbeck::desktop
