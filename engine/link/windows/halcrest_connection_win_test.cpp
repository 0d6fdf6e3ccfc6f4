/*
 * Checks on Windows that a token protected with the Data Protection API can be read from a link
 * record in several text forms. Each form is written to the machine record, loaded as a connection
 * and then used for a request to a fake suite, whose received header must hold the original token.
 */
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/token_encoding.h"
#include "link/halcrest_api.h"
#include "link/halcrest_connection.h"
#include "test_support/fake_suite.h"
#include "test_support/log_capture.h"
#include "test_support/scoped_environment.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

// What the launcher stores: the token protected for the current user, as CryptProtectData makes it.
std::string protect(const std::string& token) {
  // DATA_BLOB has no const form; the call only reads its input, so the cast does no harm.
  DATA_BLOB in{static_cast<DWORD>(token.size()), reinterpret_cast<BYTE*>(const_cast<char*>(token.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return "";
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // CryptProtectData allocates the output, and the caller must free it with LocalFree.
  LocalFree(out.pbData);
  return blob;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  // An unsigned byte keeps the table index within 0 to 15: 0xa7 gives "A7".
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

TEST(WindowsDataProtection, ProtectedTokensOpenInEachEncodingAndReachTheSuite) {
  testing::TempAppDir dir;
  testing::ScopedEnvironment environment;
  // Clearing the user folders keeps a real link record of the account running the test out of the
  // search.
  environment.set("PROGRAMDATA", path_text(dir.path() / "ProgramData"))
      .set("LOCALAPPDATA", std::nullopt)
      .set("APPDATA", std::nullopt);
  testing::LogCapture log;
  testing::FakeSuite suite;
  const std::string token = "hc_4f0c1d2e3b4a59687766554433221100";
  const std::string blob = protect(token);
  ASSERT_FALSE(blob.empty());
  // Standard Base64, a prefix with surplus padding, an upper-case prefix with a space before
  // URL-safe Base64, and plain hexadecimal.
  const std::string forms[] = {
      base64_encode(blob, Base64Alphabet::standard),
      "dpapi:" + base64_encode(blob, Base64Alphabet::standard) + "==",
      "DPAPI: " + base64_encode(blob, Base64Alphabet::url_safe),
      hex(blob),
  };
  for (const std::string& form : forms) {
    dir.write("ProgramData/Halcrest Suite/Tarnbeck/link.json",
              JsonObject{{"site_url", suite.url()}, {"protected_token", form}, {"installation_id", "inst-1"}}.dump());
    EXPECT_EQ(load_halcrest_connection().token, token) << form;
    halcrest_api_request("sync", JsonObject::object());
    EXPECT_EQ(suite.calls().back().headers["x-halcrest-suite-token"], token) << form;
  }
  EXPECT_TRUE(log.records(log::Level::warning).empty()) << log.text();
}

}  // namespace
}  // namespace tarnbeck
