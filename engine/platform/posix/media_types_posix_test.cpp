/*
 * Checks the parser on a small made-up table and the lookup on the system's own file, where there
 * is one.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/media_types.h"
#include "platform/posix/mime_types_file.h"

namespace tarnbeck::platform {
namespace {

TEST(MimeTypesFile, TypesWithTheirExtensions) {
  // Covers a comment line, runs of tabs, a trailing comment, an upper-case extension before a
  // carriage return, a type without extensions and a last line without a newline; "txt" is named
  // three times and the last type wins.
  const auto types = parse_mime_types(
      "# comment line image/gif gif\n"
      "application/json\t\t\t\tjson\n"
      "text/plain  txt text  # a comment after the extensions\n"
      "application/vnd.eln+zip ELN\r\n"
      "application/x-no-extensions\n"
      "\n"
      "   \n"
      "text/old txt\n"
      "text/new txt");
  const std::map<std::string, std::string> expected = {
      {".json", "application/json"},
      {".text", "text/plain"},
      {".eln", "application/vnd.eln+zip"},
      {".txt", "text/new"},
  };
  EXPECT_EQ(types, expected);
}

TEST(MimeTypesFile, TheSystemTableIsRead) {
  if (!std::filesystem::exists("/etc/mime.types")) GTEST_SKIP() << "no /etc/mime.types (package media-types)";
  EXPECT_EQ(system_media_type(".png"), "image/png");
  EXPECT_EQ(system_media_type(".iso"), "application/x-iso9660-image");
  EXPECT_EQ(system_media_type(".no-such-extension-anywhere"), std::nullopt);
}

}  // namespace
}  // namespace tarnbeck::platform
