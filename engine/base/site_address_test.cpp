/*
 * Checks the stored form of site addresses and the exact text of each refusal, using tables of
 * inputs and expected results.
 */
#include "base/site_address.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarnbeck {
namespace {

// Between them the rows cover a missing scheme, mixed case, repeated trailing slashes, and user
// information with a bracketed IPv6 host and port.
TEST(SiteAddress, NormalisedAsTheLinkRecordKeepsIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"shop.example/", "https://shop.example"},
      {"  HTTPS://Shop.example/wp/?page=1#top ", "https://Shop.example/wp"},
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080"},
      {"https://user@[::1]:8443/site/", "https://user@[::1]:8443/site"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalise_site_address(text), expected) << text;
}

// Messages are compared whole, because users see them. "1http" fails as a malformed scheme, before
// the http or https rule is reached.
TEST(SiteAddress, RefusedWithTheMessageShownToTheUser) {
  const std::pair<const char*, const char*> cases[] = {
      {"   ", "Enter the web address of the WordPress site running Halcrest."},
      {"ftp://shop.example", "The Halcrest website address must use http or https."},
      {"https://", "The Halcrest website address is not valid."},
      {"https://shop example", "The Halcrest website address is not valid."},
      {"https://shop.example:80a", "The Halcrest website address is not valid."},
      {"1http://shop.example", "The Halcrest website address is not valid."},
  };
  for (const auto& [text, message] : cases) {
    try {
      normalise_site_address(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), message) << text;
    }
  }
}

}  // namespace
}  // namespace tarnbeck
