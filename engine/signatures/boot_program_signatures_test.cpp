#include "signatures/boot_program_signatures.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

std::string signed_bytes(const std::string& name) { return read_file(fs::path(TARNBECK_SIGNED_PE_FILES) / name); }

struct Row {
  std::string file, role, signers, readiness;
};

std::vector<Row> rows(const std::vector<CheckedFile>& checked) {
  std::vector<Row> list;
  for (const auto& file : checked)
    list.push_back(
        {file.file, file.role, signers_in_words(file.signatures), readiness_text(file.judged_as, file.signatures)});
  return list;
}

bool operator==(const Row& a, const Row& b) {
  return a.file == b.file && a.role == b.role && a.signers == b.signers && a.readiness == b.readiness;
}

void PrintTo(const Row& row, std::ostream* out) {
  *out << "{" << row.file << ", " << row.role << ", " << row.signers << ", " << row.readiness << "}";
}

TEST(BootProgramSignatures, EveryArchitectureFolderAndWimbootAreChecked) {
  testing::TempAppDir app;
  app.write("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", signed_bytes("shim-dual.efi"));
  app.write("data/tftp/ipxeboot/x86_64-sb/ipxe.efi", signed_bytes("ipxe-snakeoil.efi"));
  app.write("data/tftp/ipxeboot/x86_64-sb/snponly-shim.efi", signed_bytes("shim-2011.efi"));
  app.write("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe", "#!ipxe\n");
  app.write("data/tftp/ipxeboot/arm64-sb/ipxe-shim.efi", signed_bytes("grub.efi"));
  app.write("data/tftp/ipxeboot/arm64-sb/snponly.efi", "MZ");
  app.write("data/tftp/ipxeboot/bios/undionly.kpxe", "not a PE file");
  app.write("data/http/boot/wimboot", signed_bytes("ipxe.efi"));
  app.write("data/http/boot/wimboot.arm64", signed_bytes("ipxe.efi"));
  Settings settings(default_config());

  BootProgramSignatures signatures;
  const char* const only_2011 = "2011 only: refused by PCs that trust only the 2023 CA";
  const std::vector<Row> expected = {
      {"ipxeboot/arm64-sb/ipxe-shim.efi", "boot program", "other: Debian Secure Boot CA",
       "not signed by Microsoft: runs only on PCs whose firmware trusts Debian Secure Boot CA"},
      {"ipxeboot/arm64-sb/snponly.efi", "second stage", "unreadable", ""},
      {"ipxeboot/x86_64-sb/ipxe-shim.efi", "boot program", "Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023",
       "ready for 2023-only PCs"},
      {"ipxeboot/x86_64-sb/snponly-shim.efi", "boot program", "Microsoft UEFI CA 2011", only_2011},
      {"ipxeboot/x86_64-sb/ipxe.efi", "second stage", "other: SnakeOil", ""},
      {"boot/wimboot", "second stage", "not signed", ""},
      {"boot/wimboot.arm64", "second stage", "not signed", ""},
  };
  EXPECT_EQ(rows(signatures.check(settings)), expected);

  // The hook of the boot sessions: the path as a client asks for it, read from the last check.
  EXPECT_EQ(signatures.signers_of("/IPXEBOOT\\x86_64-sb\\snponly-shim.efi"), "Microsoft UEFI CA 2011");
  EXPECT_EQ(signatures.signers_of("ipxeboot/x86_64-sb/ipxe-shim.efi"),
            "Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023");
  EXPECT_EQ(signatures.signers_of("ipxeboot/x86_64-sb/missing.efi"), "");

  // A boot file configured by hand outside the usual names is what the firmware loads.
  Config config = default_config();
  config["boot_file_uefi_x64"] = "ipxeboot/x86_64-sb/ipxe.efi";
  EXPECT_EQ(rows(BootProgramSignatures().check(Settings(config)))[4],
            (Row{"ipxeboot/x86_64-sb/ipxe.efi", "boot program", "other: SnakeOil",
                 "not signed by Microsoft: runs only on PCs whose firmware trusts SnakeOil"}));
}

// An installation whose x64 shim is signed by both Microsoft CAs.
class InstalledShim : public ::testing::Test {
 protected:
  void SetUp() override { app.write(shim, signed_bytes("shim-dual.efi")); }

  testing::TempAppDir app;
  const std::string shim = "data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi";
  const fs::path file = app.path() / utf8_path(shim);
  Settings settings{default_config()};
};

TEST_F(InstalledShim, AFileIsReadAgainOnlyWhenItsSizeOrTimeChanged) {
  EXPECT_EQ(signers_in_words(BootProgramSignatures().check(settings)[0].signatures),
            "Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023");
  ASSERT_TRUE(fs::is_regular_file(BootProgramSignatures::default_cache_file()));

  // Other bytes of the same size under the same time: a later start takes the kept result.
  const auto time = fs::last_write_time(file);
  std::string garbled = signed_bytes("shim-dual.efi");
  garbled.replace(0, 2, "ZM");  // no PE file any more
  app.write(shim, garbled);
  fs::last_write_time(file, time);
  EXPECT_EQ(signers_in_words(BootProgramSignatures().check(settings)[0].signatures),
            "Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023");

  // A new time makes it read again.
  fs::last_write_time(file, time + std::chrono::seconds(2));
  EXPECT_EQ(signers_in_words(BootProgramSignatures().check(settings)[0].signatures), "unreadable");
  // A replaced file of another size is read again too.
  app.write(shim, signed_bytes("shim-2011.efi"));
  fs::last_write_time(file, time + std::chrono::seconds(2));
  EXPECT_EQ(signers_in_words(BootProgramSignatures().check(settings)[0].signatures), "Microsoft UEFI CA 2011");

  // A removed program leaves the check and the kept results.
  fs::remove(file);
  EXPECT_TRUE(BootProgramSignatures().check(settings).empty());
  EXPECT_EQ(load_json_object(BootProgramSignatures::default_cache_file())["files"], JsonObject::array());
}

// The firmware's refusal is diagnosed with the program as it is when asked, not as the last
// check saw it: a shim swapped by hand while the server runs names its own signers.
TEST_F(InstalledShim, AProgramSwappedSinceTheCheckIsReadAgainWhenAsked) {
  BootProgramSignatures signatures;
  signatures.check(settings);
  const std::string asked = "/IPXEBOOT\\x86_64-sb\\ipxe-shim.efi";
  EXPECT_EQ(signers_in_words(signatures.current_boot_program(asked)->signatures),
            "Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023");

  app.write(shim, signed_bytes("shim-2011.efi"));
  EXPECT_EQ(signers_in_words(signatures.boot_program(asked)->signatures),
            "Microsoft UEFI CA 2011 and Microsoft UEFI CA 2023")
      << "the last check's result";
  EXPECT_EQ(signers_in_words(signatures.current_boot_program(asked)->signatures), "Microsoft UEFI CA 2011");
  EXPECT_EQ(signers_in_words(signatures.boot_program(asked)->signatures), "Microsoft UEFI CA 2011");
  EXPECT_FALSE(signatures.current_boot_program("ipxeboot/x86_64-sb/snponly-shim.efi")) << "never checked";

  // What was read is kept: other bytes of the same size under the same time are not read again.
  const auto time = fs::last_write_time(file);
  std::string garbled = signed_bytes("shim-2011.efi");
  garbled.replace(0, 2, "ZM");
  app.write(shim, garbled);
  fs::last_write_time(file, time);
  EXPECT_EQ(signers_in_words(BootProgramSignatures().check(settings)[0].signatures), "Microsoft UEFI CA 2011");
}

}  // namespace
}  // namespace tarnbeck
