/*
 * Runs scan_images and find_image against image folders written into a temporary application
 * directory. Each test creates its own TempAppDir before calling default_config, and the files it
 * writes below data/http/images are what the scan then reads. The cases cover which folders count
 * as images, the order of the result, the defaults for absent or broken metadata, and the
 * conversion of odd JSON values.
 */
#include "library/boot_image.h"

#include <gtest/gtest.h>

#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

// Reduces the scan result to its IDs so that one comparison checks both which folders were
// accepted and their order.
std::vector<std::string> ids(const std::vector<BootImage>& images) {
  std::vector<std::string> result;
  for (const auto& image : images) result.push_back(image.image_id);
  return result;
}

// Four entries must drop out: a plain file, a name with a blank, a folder with metadata but no
// payload, and an efi_tool folder whose boot.wim is not the payload its type needs. The rest are
// written as b, A, c and expected sorted.
TEST(ScanImages, FolderRulesPayloadAndOrder) {
  TempAppDir dir;
  dir.write("data/http/images/README.txt", "not a folder");
  dir.write("data/http/images/Win 11/boot.wim", "x");
  dir.write("data/http/images/win11_pro-2.0/boot.wim", "x");
  dir.write("data/http/images/no-payload/image.json", "{}");
  dir.write("data/http/images/efi-without-tool/boot.wim", "x");
  dir.write("data/http/images/efi-without-tool/image.json", R"({"type": "efi_tool"})");
  dir.write("data/http/images/b/boot.wim", "x");
  dir.write("data/http/images/A/boot.wim", "x");
  dir.write("data/http/images/c/boot.wim", "x");
  EXPECT_EQ(ids(scan_images(default_config())), (std::vector<std::string>{"A", "b", "c", "win11_pro-2.0"}));
}

// Unreadable metadata does not hide an image: x86_64-tools has a broken image.json and still
// appears with a derived name. In derived names the dash becomes a blank, the underscore stays,
// and a letter after a digit is capitalised, so win11pe gives Win11Pe.
TEST(ScanImages, DefaultsForAFolderWithOnlyBootWim) {
  TempAppDir dir;
  dir.write("data/http/images/win11pe-setup/boot.wim", "x");
  dir.write("data/http/images/x86_64-tools/boot.wim", "x");
  dir.write("data/http/images/x86_64-tools/image.json", "{ broken");
  auto images = scan_images(default_config());
  ASSERT_EQ(images.size(), 2u);
  const BootImage& image = images[0];
  EXPECT_EQ(image.name, "Win11Pe Setup");
  EXPECT_EQ(image.description, "Windows PE / Windows installer image");
  EXPECT_TRUE(image.enabled);
  EXPECT_EQ(image.image_type, ImageType::wim);
  EXPECT_EQ(image.category, "windows");
  EXPECT_EQ(image.payload, dir.path() / "data/http/images/win11pe-setup/boot.wim");
  EXPECT_EQ(images[1].name, "X86_64 Tools");
}

TEST(ScanImages, MediaBytesKeepTheirSignAndMissingOrUnreadableCountsAsZero) {
  // 4500000000 does not fit in 32 bits, 12.7 loses its fraction, and 18446744073709551611 is 2^64
  // - 5, which would come out as -5 if it wrapped.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"-5", -5},   {"\"-5\"", -5}, {"4500000000", 4500000000},
      {"12.7", 12}, {"0", 0},       {"false", 0},
      {"\"\"", 0},  {"null", 0},    {"\"lots\"", 0},
      {"[1]", 0},   {"true", 0},    {"18446744073709551611", 0},  // beyond 64-bit integers: no integer at all, not -5
  };
  for (const auto& [value, expected] : cases) {
    TempAppDir dir;
    dir.write("data/http/images/win/boot.wim", "x");
    // The value is spliced in as raw JSON, so the cases with escaped quotes arrive as strings and
    // the others as numbers, literals or arrays.
    dir.write("data/http/images/win/image.json", std::string(R"({"media_bytes": )") + value + "}");
    auto images = scan_images(default_config());
    ASSERT_EQ(images.size(), 1u) << value;
    EXPECT_EQ(images[0].media_bytes, expected) << value;
  }
}

TEST(ScanImages, ReadsMembersByTheirRules) {
  TempAppDir dir;
  dir.write("data/http/images/tool/tool.efi", "x");
  dir.write("data/http/images/tool/image.json", R"({
    "name": "", "type": " EFI_Tool ", "enabled": "false", "wimboot_args": "  gui  ",
    "media_id": 0, "media_bytes": "12", "category": " Diagnostics ",
    "editions": [{"index": "2", "name": ""}, {"index": 0}, "x", {"index": "abc"}, {"index": 3, "name": "Pro",
                 "architecture": "x64"}],
    "driver_packs": [{"id": "d1"}, 5]})");
  dir.write("data/http/images/off/boot.wim", "x");
  dir.write("data/http/images/off/image.json", R"({"enabled": false, "media_bytes": "lots"})");
  auto images = scan_images(default_config());
  ASSERT_EQ(images.size(), 2u);
  // Sorted by name, "off" comes before "tool" although it was written second.
  const BootImage& off = images[0];
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.media_bytes, 0);
  const BootImage& tool = images[1];
  EXPECT_EQ(tool.image_type, ImageType::efi_tool);
  EXPECT_EQ(tool.name, "Tool");
  // The member holds the string "false", not the boolean, and a non-empty string counts as true.
  EXPECT_TRUE(tool.enabled);
  EXPECT_EQ(tool.wimboot_args, "gui");
  EXPECT_EQ(tool.media_id, "");
  EXPECT_EQ(tool.media_bytes, 12);
  EXPECT_EQ(tool.category, "diagnostics");
  // Of five editions two survive: index "2", which gets the name "Image 2" for its empty one, and
  // index 3. Index 0, the bare string and "abc" are dropped.
  ASSERT_EQ(tool.editions.size(), 2u);
  EXPECT_EQ(tool.editions[0].index, 2);
  EXPECT_EQ(tool.editions[0].name, "Image 2");
  EXPECT_EQ(tool.editions[1].architecture, "x64");
  ASSERT_EQ(tool.driver_packs.size(), 1u);
  EXPECT_EQ(tool.payload.filename(), "tool.efi");
}

TEST(FindImage, EnabledAndCaseSensitiveOnly) {
  TempAppDir dir;
  dir.write("data/http/images/win11/boot.wim", "x");
  dir.write("data/http/images/off/boot.wim", "x");
  dir.write("data/http/images/off/image.json", R"({"enabled": 0})");
  Config config = default_config();
  EXPECT_TRUE(find_image(config, "win11"));
  EXPECT_FALSE(find_image(config, "WIN11"));
  EXPECT_FALSE(find_image(config, "off"));
  // The disabled image is still scanned; find_image is what leaves it out.
  EXPECT_EQ(scan_images(config).size(), 2u);
}

TEST(ScanImages, CreatesTheImagesFolder) {
  TempAppDir dir;
  EXPECT_TRUE(scan_images(default_config()).empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data/http/images"));
}

}  // namespace
}  // namespace tarnbeck
