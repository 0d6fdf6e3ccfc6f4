/*
 * Runs ensure_installed against a temporary folder with archives built in memory, and checks which
 * files a first start, a later start and a repeated extraction write, keep or skip. Tests simulate
 * user edits by writing files between installs, and force a new extraction by deleting the engine
 * program. Further cases cover entry names that point outside the root, damaged or invalid
 * archives, and a blocked install folder.
 */
#include "core/install.h"

#include <gtest/gtest.h>

#include "test_support/zip_builder.h"
#include "core/test_folder.h"

namespace tarnbeck::desktop {
namespace {

namespace fs = std::filesystem;
using tarnbeck::testing::ZipBuilder;

const std::string defaults = "{\n  \"server_ip\": \"auto\",\n  \"http_port\": 8080\n}\n";
const std::string logo(49206, 'B');
const std::string note =
    "Halcrest Repair Utilities\r\n\r\n"
    "Portable workshop utilities, scripts and licensed tools are placed in this folder.\r\n"
    "The Add diagnostic tool action of Tarnbeck adds WinPE WIM, ISO or signed EFI utilities to the PXE menu.\r\n";

// The version goes into the contents of several files, so a test can tell which archive a file
// came from. The defaults text is the same in each version.
ZipBuilder payload(const std::string& version) {
  ZipBuilder zip;
  zip.file("tarnbeck.exe", "engine " + version)
      .file("config.default.json", defaults)
      .folder("tools/")
      .file("tools/Install-FirewallRules.ps1", "firewall " + version)
      .folder("data/")
      .file("data/iso-inbox/.keep", "")
      .file("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe", "#!ipxe " + version)
      .file("Data/upper.txt", "upper " + version)
      .file("logs/.keep", "");
  return zip;
}

class Install : public ::testing::Test {
 protected:
  // The root is a subfolder of the temporary folder, so a file that escaped by one level would
  // still land where the test can find it.
  fs::path root() const { return folder_.path() / "Tarnbeck"; }
  std::string read(const std::string& relative) const { return folder_.read("Tarnbeck/" + relative); }
  void write(const std::string& relative, const std::string& bytes) const {
    folder_.write("Tarnbeck/" + relative, bytes);
  }
  bool exists(const std::string& relative) const { return folder_.exists("Tarnbeck/" + relative); }

  Failure install(const std::string& archive) {
    // CarriedFiles holds only views, so the archive is stored in a member to keep its bytes alive
    // during the call.
    archive_ = archive;
    return ensure_installed(root(), {archive_, logo});
  }

  TestFolder folder_;
  std::string archive_;
};

TEST_F(Install, FirstStartInstallsThePayloadAndSeedsConfig) {
  ASSERT_EQ(install(payload("1").zip()), std::nullopt);
  EXPECT_EQ(read("tarnbeck.exe"), "engine 1");
  EXPECT_EQ(read("tools/Install-FirewallRules.ps1"), "firewall 1");
  EXPECT_EQ(read("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe"), "#!ipxe 1");
  EXPECT_TRUE(exists("data/iso-inbox/.keep"));
  EXPECT_TRUE(exists("logs/.keep"));
  EXPECT_EQ(read("config.json"), defaults);
  EXPECT_EQ(read("assets/halcrest-logo.bmp"), logo);
  EXPECT_EQ(read("data/repair-utilities/README.txt"), note);
  EXPECT_EQ(read("Tarnbeck-Desktop.version"), "0.7.0\r\n");
  EXPECT_FALSE(exists("tarnbeck.exe.partial"));
}

// The engine stays in place, so the second archive is not unpacked and even the edited script
// survives. The logo and marker are written on each start regardless.
TEST_F(Install, LaterStartsKeepEverythingButLogoMarkerAndMissingNote) {
  ASSERT_EQ(install(payload("1").zip()), std::nullopt);
  write("config.json", "{\"server_ip\": \"10.0.0.2\"}");
  write("tools/Install-FirewallRules.ps1", "edited");
  write("assets/halcrest-logo.bmp", "old logo");
  write("Tarnbeck-Desktop.version", "old");
  write("data/repair-utilities/README.txt", "user notes");

  ASSERT_EQ(install(payload("2").zip()), std::nullopt);
  EXPECT_EQ(read("tarnbeck.exe"), "engine 1");
  EXPECT_EQ(read("tools/Install-FirewallRules.ps1"), "edited");
  EXPECT_EQ(read("config.json"), "{\"server_ip\": \"10.0.0.2\"}");
  EXPECT_EQ(read("assets/halcrest-logo.bmp"), logo);
  EXPECT_EQ(read("Tarnbeck-Desktop.version"), "0.7.0\r\n");
  EXPECT_EQ(read("data/repair-utilities/README.txt"), "user notes");

  // The note is checked apart from the payload, so it comes back although the engine is present.
  fs::remove(root() / "data" / "repair-utilities" / "README.txt");
  ASSERT_EQ(install(payload("3").zip()), std::nullopt);
  EXPECT_EQ(read("data/repair-utilities/README.txt"), note);
}

// Splits the files in two groups: the script outside the kept names is replaced by version 2,
// while defaults, data and logs keep their edits.
TEST_F(Install, WithoutTheEngineExtractsAgainKeepingDefaultsDataAndLogs) {
  ASSERT_EQ(install(payload("1").zip()), std::nullopt);
  write("config.json", "mine");
  write("config.default.json", "edited defaults");
  write("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe", "edited script");
  write("logs/.keep", "edited log placeholder");
  write("Data/upper.txt", "edited upper");
  // Removing the engine is what makes the next install unpack again.
  fs::remove(root() / "tarnbeck.exe");

  ASSERT_EQ(install(payload("2").zip()), std::nullopt);
  EXPECT_EQ(read("tarnbeck.exe"), "engine 2");
  EXPECT_EQ(read("tools/Install-FirewallRules.ps1"), "firewall 2");
  EXPECT_EQ(read("config.default.json"), "edited defaults");
  EXPECT_EQ(read("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe"), "edited script");
  EXPECT_EQ(read("logs/.keep"), "edited log placeholder");
  // Seeding runs again after this extraction, but it finds the existing config.json and leaves it.
  EXPECT_EQ(read("config.json"), "mine");
  EXPECT_EQ(read("Data/upper.txt"), "upper 2");  // "Data\" is not "data\"
}

// Skipped entries are not errors: the install must succeed and the rest of the payload must still
// arrive.
TEST_F(Install, SkipsEntriesThatLeaveTheInstallRoot) {
  ZipBuilder zip = payload("1");
  zip.file("../escaped.txt", "x")
      .file("..hidden", "x")
      .file("a/../../escaped2.txt", "x")
      .file("/rooted.txt", "x")
      .file("\\rooted2.txt", "x")
      .file("C:/drive.txt", "x")
      .file("stream.txt:hidden", "x");
  ASSERT_EQ(install(zip.zip()), std::nullopt);
  std::vector<std::string> outside;
  // Walks the whole temporary folder, so escaped files are found under whatever name they got, not
  // just the expected ones.
  for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
    auto relative = entry.path().lexically_relative(folder_.path()).generic_string();
    if (relative != "Tarnbeck" && relative.rfind("Tarnbeck/", 0) != 0) outside.push_back(relative);
  }
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(outside.empty()) << outside.front();
  for (const char* name : {"..hidden", "rooted.txt", "rooted2.txt", "drive.txt", "C:", "stream.txt"})
    EXPECT_FALSE(exists(name)) << name;
}

TEST_F(Install, ReportsAnInvalidPackage) {
  Failure failure = install("not a zip archive at all, just text");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("embedded package is invalid: The archive is not a ZIP archive", 0), 0u) << *failure;
  // The logo is written before the archive is opened, so it exists even though the package was
  // refused.
  EXPECT_EQ(read("assets/halcrest-logo.bmp"), logo);
  EXPECT_FALSE(exists("tarnbeck.exe"));
}

TEST_F(Install, AFailedExtractionLeavesNoEngineSoTheNextStartRepeatsIt) {
  ZipBuilder zip;
  zip.file("tarnbeck.exe", "engine").file("tools/a.ps1", "a").file("tools/b.ps1", "b", false);
  std::string damaged = zip.zip();
  // The stored content follows the file name directly in the archive, so "ps1b" is the end of the
  // name plus the data, and offset 3 is the one data byte.
  damaged[damaged.find("ps1b") + 3] = 'X';  // breaks the CRC of the stored tools/b.ps1
  Failure failure = install(damaged);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("CRC-32 mismatch in tools/b.ps1"), std::string::npos) << *failure;
  // The engine is the first entry in the archive but is still absent, because its extraction is
  // put off until the others succeed.
  EXPECT_FALSE(exists("tarnbeck.exe"));
  EXPECT_FALSE(exists("config.json"));

  // The undamaged archive now installs over the leftovers of the failed attempt without any
  // cleanup.
  ASSERT_EQ(install(zip.zip()), std::nullopt);
  EXPECT_EQ(read("tarnbeck.exe"), "engine");
  EXPECT_EQ(read("tools/b.ps1"), "b");
}

TEST_F(Install, FolderFailuresAreFatal) {
  // A plain file with the root's name makes creating the folder fail at the very first step.
  folder_.write("Tarnbeck", "a file where the install root belongs");
  Failure failure = install(payload("1").zip());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("could not create the folder ", 0), 0u) << *failure;
}

// Covers a config.json that exists before the first extraction, where the engine is missing and
// seeding does run.
TEST_F(Install, ConfigIsSeededOnlyWhenMissing) {
  write("config.json", "kept");
  ASSERT_EQ(install(payload("1").zip()), std::nullopt);
  EXPECT_EQ(read("config.json"), "kept");
}

}  // namespace
}  // namespace tarnbeck::desktop
