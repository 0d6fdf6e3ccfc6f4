#include "media/image_architecture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/json_files.h"
#include "base/paths.h"
#include "base/pe_machine.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// A one-file WIM made by wimlib's own tools, with WINDOWS/ARCH set as Windows sets it.
void make_wim(const fs::path& wim, const std::string& arch) {
  const fs::path source = wim.parent_path() / "wim-source";
  fs::create_directories(source);
  std::ofstream(source / "file.txt") << "winpe";
  const std::string capture = "wimcapture '" + path_text(source) + "' '" + path_text(wim) +
                              "' 'Microsoft Windows PE' --compress=none >/dev/null";
  ASSERT_EQ(std::system(capture.c_str()), 0);
  if (!arch.empty()) {
    const std::string property =
        "wiminfo '" + path_text(wim) + "' 1 --image-property WINDOWS/ARCH=" + arch + " >/dev/null";
    ASSERT_EQ(std::system(property.c_str()), 0);
  }
  fs::remove_all(source);
}

// The start of a PE program: "MZ", the header's place at 0x3C, then "PE\0\0" and the machine.
std::string pe_program(std::uint16_t machine) {
  std::string bytes(0x40, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[0x3C] = 0x40;
  bytes += std::string("PE\0\0", 4);
  bytes += static_cast<char>(machine & 0xFF);
  bytes += static_cast<char>(machine >> 8);
  return bytes + std::string(64, '\0');
}

std::string recorded(const testing::TempAppDir& dir, const std::string& image) {
  JsonObject record = load_json_object(dir.path() / "data/http/images" / image / "image.json");
  return record.value("architecture", "(absent)");
}

// Each kind of catalog image gets its architecture from what it is: a WIM from its own images,
// an EFI program from its PE machine field, Windows media from their editions.
TEST(ImageArchitecture, EachKindIsReadFromWhatItIs) {
  testing::TempAppDir dir;
  const fs::path images = dir.path() / "data/http/images";
  struct Case {
    const char* image;
    const char* type;
    std::string arch;  // WINDOWS/ARCH of the WIM, or "" for none
    std::string efi;   // tool.efi's bytes instead of a WIM
    std::string editions;
    const char* expected;
  };
  const Case cases[] = {
      {"pe-x86", "wim", "0", "", "", "x86"},
      {"pe-x64", "diagnostic_wim", "9", "", "", "x64"},
      {"pe-arm64", "wim", "12", "", "", "arm64"},
      {"pe-unknown", "diagnostic_wim", "", "", "", "(absent)"},
      {"tool-x64", "efi_tool", "", pe_program(0x8664), "", "x64"},
      {"tool-arm64", "efi_tool", "", pe_program(0xAA64), "", "arm64"},
      {"tool-riscv", "efi_tool", "", pe_program(0x5064), "", "(absent)"},
      {"tool-not-pe", "efi_tool", "", "MZ but nothing more", "", "(absent)"},
      {"media-arm64", "windows_media", "9", "", R"([{"index":1,"architecture":"ARM64"}])", "arm64"},
      {"media-mixed", "windows_media", "", "", R"([{"index":1,"architecture":"x64"},{"index":2,"architecture":"x86"}])",
       "(absent)"},
  };
  for (const auto& c : cases) {
    const fs::path folder = images / c.image;
    fs::create_directories(folder);
    if (c.efi.empty())
      make_wim(folder / "boot.wim", c.arch);
    else
      dir.write(std::string("data/http/images/") + c.image + "/tool.efi", c.efi);
    JsonObject record = {{"type", c.type}};
    if (!c.editions.empty()) record["editions"] = JsonObject::parse(c.editions);
    save_json_object(folder / "image.json", record);
  }
  dir.write("data/http/images/pe-known/boot.wim", "not read: the architecture is recorded");
  dir.write("data/http/images/pe-known/image.json", R"({"type": "wim", "architecture": "x64"})");

  EXPECT_EQ(fill_image_architectures(default_config(), platform::real_host()), 6);
  for (const auto& c : cases) EXPECT_EQ(recorded(dir, c.image), c.expected) << c.image;
  EXPECT_EQ(recorded(dir, "pe-known"), "x64");
  EXPECT_EQ(fill_image_architectures(default_config(), platform::real_host()), 0) << "each is recorded once";
}

}  // namespace
}  // namespace tarnbeck
