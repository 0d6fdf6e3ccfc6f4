/*
 * Links and unlinks the suite by rewriting one record file. Both operations load the record first
 * and change only their own members, which keeps the installation identifier. Connect finishes its
 * checks and protects the token before it touches the file.
 */
#include "core/suite_link.h"

#include "base/text.h"
#include "core/site_url.h"

namespace tarnbeck::desktop {

Failure connect_suite_link(const std::filesystem::path& file, const std::string& site_text,
                           const std::string& token_text, DataProtection& protection, const RandomBytes& random,
                           std::string& site_url) {
  if (Failure failure = normalize_site_url(site_text, site_url)) return failure;
  if (!site_receives_token(site_url)) return suite_link_text::token_needs_https + site_url + ".";
  std::string token = trim(token_text);
  // Counted after trimming, so surrounding spaces cannot make up the length.
  if (token.size() < minimum_token_length) return suite_link_text::token_too_short;
  std::string protected_text;
  if (Failure failure = protect_token(protection, token, protected_text)) {
    return suite_link_text::protect_failed + *failure;
  }
  LinkRecord record;
  // A record that cannot be loaded is replaced by an empty one with a new identifier, so its site
  // name is lost too.
  if (load_link_record(file, random, record)) record = {.installation_id = new_installation_id(random)};
  record.site_url = site_url;
  record.protected_token = protected_text;
  if (Failure failure = save_link_record(file, record)) return suite_link_text::save_failed + *failure;
  return std::nullopt;
}

std::string linked_message(const std::string& site_url) { return "Tarnbeck is now linked to " + site_url + "."; }

void disconnect_suite_link(const std::filesystem::path& file, const RandomBytes& random) {
  LinkRecord record;
  if (load_link_record(file, random, record)) record = {.installation_id = new_installation_id(random)};
  record.site_url.clear();
  record.protected_token.clear();
  record.site_name.clear();
  save_link_record(file, record);
}

std::string halcrest_connection_page(const LinkRecord& record) {
  // Stripping avoids a double slash before the page path; a site of slashes alone ends up empty
  // and gives no page.
  std::string site = record.site_url;
  while (!site.empty() && site.back() == '/') site.pop_back();
  if (site.empty()) return {};
  return site + "/wp-admin/admin.php?page=halcrest-suite-connection";
}

}  // namespace tarnbeck::desktop
