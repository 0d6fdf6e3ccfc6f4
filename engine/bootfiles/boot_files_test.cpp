/*
 * Runs install_boot_files against a table of prepared downloads instead of the network. The
 * fixture points the configured addresses at that table, builds small iPXE archives in memory, and
 * hands the installer a fetch function that copies bytes out of the table and records each
 * request. Tests then compare the request order, the files under the temporary app folder and the
 * captured log with what they expect. Tests that loop over cases make a TempAppDir for each case,
 * so one case's files cannot satisfy the next. Two further groups check how addresses are chosen
 * from the configuration and that a failed atomic_download keeps the old file.
 */
#include "bootfiles/boot_files.h"

#include <gtest/gtest.h>

#include <map>

#include "base/log.h"
#include "base/paths.h"
#include "test_support/log_capture.h"
#include "test_support/tar_builder.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;
using testing::TarBuilder;

// These addresses only serve as keys into served_; nothing connects to them.
const std::string package_url = "https://downloads.test/ipxeboot.tar.gz";
const std::string wimboot_address = "https://downloads.test/wimboot";
const std::string wimboot_arm64_address = "https://downloads.test/wimboot.arm64";
const std::string bios_address = "https://downloads.test/undionly.kpxe";

// Builds an archive with two architecture folders and a README beside them, which lets a test see
// that loose files of the package are not installed. The parameter moves the same content below
// another top folder, which may itself be a nested path such as release/files/ipxe.
std::string package(const std::string& top = "ipxeboot") {
  return TarBuilder()
      .folder(top + "/")
      .folder(top + "/x86_64-sb/")
      .file(top + "/x86_64-sb/ipxe-shim.efi", "shim")
      .file(top + "/x86_64-sb/ipxe.efi", "ipxe")
      .file(top + "/x86_64-sb/snponly.efi", "snponly")
      .file(top + "/arm64-sb/ipxe.efi", "arm")
      .file(top + "/README", "readme")
      .tar_gz();
}

// Serves files from a table instead of the network and records what was fetched.
class InstallBootFiles : public ::testing::Test {
 protected:
  // Starts each test with all four downloads available. A test makes one fail by erasing its
  // entry, or changes the package by replacing its bytes, before it calls install().
  void SetUp() override {
    config_ = default_config();
    config_["boot_package_url"] = package_url;
    config_["wimboot_url"] = wimboot_address;
    config_["wimboot_arm64_url"] = wimboot_arm64_address;
    config_["bios_boot_program_url"] = bios_address;
    served_[package_url] = package();
    served_[wimboot_address] = "wimboot bytes";
    served_[wimboot_arm64_address] = "wimboot arm64 bytes";
    served_[bios_address] = "undionly bytes";
  }

  void install(bool force) {
    // The lambda uses fixture members through this, so it must not outlive the test;
    // install_boot_files receives it only for this call.
    install_boot_files(config_, force, [this](const std::string& url, const fs::path& destination) {
      // Recorded before the lookup, so a request that ends in the 404 below still counts as
      // fetched.
      fetched_.push_back(url);
      auto found = served_.find(url);
      // The optional-file test expects this exact text inside the installer's warnings, so the two
      // have to change together.
      if (found == served_.end()) throw std::runtime_error("Could not download " + url + ": HTTP status 404");
      fs::create_directories(destination.parent_path());
      write_file(destination, found->second);
    });
  }

  // Turns the outcome into text that can be compared directly. Success gives the marker "(no
  // failure)", which keeps it distinct from an exception message.
  std::string failure(bool force) {
    try {
      install(force);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no failure)";
  }

  bool has(const std::string& relative) const { return fs::exists(dir_.path() / utf8_path(relative)); }
  std::string read(const std::string& relative) const { return dir_.read(relative); }

  // Lays out an earlier installation with recognisable old contents. user-file.txt and
  // autoexec.ipxe are not in the package, so their disappearance shows that the whole folder was
  // replaced and not merely overwritten file by file.
  void place_installed_files() {
    dir_.write("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", "old shim");
    dir_.write("data/tftp/ipxeboot/x86_64-sb/ipxe.efi", "old ipxe");
    dir_.write("data/tftp/ipxeboot/user-file.txt", "mine");
    dir_.write("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe", "#!ipxe\n");
  }

  testing::TempAppDir dir_;
  Config config_;
  // Maps an address to the bytes it delivers; an address without an entry behaves like HTTP 404.
  std::map<std::string, std::string> served_;
  // Requests in the order they were made, failed ones included. It grows over repeated installs,
  // so tests that loop clear it first.
  std::vector<std::string> fetched_;
  testing::LogCapture log_;
};

// Also fixes the order of the downloads: the package, then wimboot, then the two optional files.
// The refused-archive test relies on the package coming first.
TEST_F(InstallBootFiles, FirstInstallFetchesEveryFileAndInstallsEveryArchitectureFolder) {
  install(false);
  EXPECT_EQ(fetched_, (std::vector<std::string>{package_url, wimboot_address, wimboot_arm64_address, bios_address}));
  EXPECT_EQ(read("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi"), "shim");
  EXPECT_EQ(read("data/tftp/ipxeboot/x86_64-sb/ipxe.efi"), "ipxe");
  EXPECT_EQ(read("data/tftp/ipxeboot/x86_64-sb/snponly.efi"), "snponly");
  EXPECT_EQ(read("data/tftp/ipxeboot/arm64-sb/ipxe.efi"), "arm");
  EXPECT_FALSE(has("data/tftp/ipxeboot/README"));
  EXPECT_EQ(read("data/http/boot/wimboot"), "wimboot bytes");
  EXPECT_EQ(read("data/http/boot/wimboot.arm64"), "wimboot arm64 bytes");
  EXPECT_EQ(read("data/tftp/ipxeboot/bios/undionly.kpxe"), "undionly bytes");
  // The download cache stays.
  EXPECT_EQ(read("data/downloads/ipxeboot.tar.gz"), package());
  EXPECT_EQ(read("data/downloads/ipxe-extract/ipxeboot/arm64-sb/ipxe.efi"), "arm");
  // Each line is searched for separately, so the order of the log lines and other lines between
  // them do not matter.
  for (const char* line :
       {"[INFO] Installed the official signed iPXE x86_64 Secure Boot files\n",
        "[INFO] Installed the official signed iPXE arm64 Secure Boot files\n", "[INFO] Installed wimboot\n",
        "[INFO] Installed wimboot.arm64\n", "[INFO] Installed undionly.kpxe\n"})
    EXPECT_NE(log_.text().find(line), std::string::npos) << line;
}

// Each case puts some files in place and lists the exact requests that must follow. The package is
// one download, so a missing shim and a missing ipxe.efi both lead to the same single request.
TEST_F(InstallBootFiles, FetchesOnlyWhatIsMissingUnlessForced) {
  struct Case {
    const char* label;
    std::vector<const char*> present;
    bool force;
    std::vector<std::string> fetched;
  };
  // The complete set of five files. Although there are five, a forced install makes four requests,
  // because the shim and ipxe.efi come from one archive.
  const std::vector<const char*> all = {"ipxe-shim.efi", "ipxe.efi", "wimboot", "wimboot.arm64", "undionly.kpxe"};
  const Case cases[] = {
      {"all present", all, false, {}},
      {"wimboot missing", {"ipxe-shim.efi", "ipxe.efi", "wimboot.arm64", "undionly.kpxe"}, false, {wimboot_address}},
      {"ipxe.efi missing", {"ipxe-shim.efi", "wimboot", "wimboot.arm64", "undionly.kpxe"}, false, {package_url}},
      {"shim missing", {"ipxe.efi", "wimboot", "wimboot.arm64", "undionly.kpxe"}, false, {package_url}},
      {"the optional files missing",
       {"ipxe-shim.efi", "ipxe.efi", "wimboot"},
       false,
       {wimboot_arm64_address, bios_address}},
      {"all present, forced", all, true, {package_url, wimboot_address, wimboot_arm64_address, bios_address}},
  };
  for (const auto& c : cases) {
    // A new folder for each case; the marker file written next tells whether the ipxeboot folder
    // was replaced.
    testing::TempAppDir dir;
    dir.write("data/tftp/ipxeboot/user-file.txt", "mine");
    // Making a std::string of each entry lets the comparisons below compare text; on the const
    // char* entries themselves == would compare pointers.
    for (const std::string name : c.present) {
      // The wimboot programs belong in the HTTP folder, undionly.kpxe in its own bios folder, and
      // the remaining names are package files.
      const std::string place = name == "wimboot" || name == "wimboot.arm64" ? "data/http/boot/"
                                : name == "undionly.kpxe"                    ? "data/tftp/ipxeboot/bios/"
                                                                             : "data/tftp/ipxeboot/x86_64-sb/";
      dir.write(place + name, "old");
    }
    fetched_.clear();
    install(c.force);
    EXPECT_EQ(fetched_, c.fetched) << c.label;
    // Looking at the first request is enough because the package is requested before the others.
    // With only wimboot missing the list starts with wimboot_address, so the marker file must
    // survive; with the shim missing it starts with package_url, so the marker must be gone.
    bool package_installed = !c.fetched.empty() && c.fetched.front() == package_url;
    EXPECT_EQ(fs::exists(dir.path() / "data/tftp/ipxeboot/user-file.txt"), !package_installed) << c.label;
  }
}

// The bios folder lies inside the ipxeboot folder that the package replaces, yet undionly.kpxe is
// not part of the package. Since its download fails here, the old bytes can be there afterwards
// only if the installation kept them.
TEST_F(InstallBootFiles, ForcedInstallReplacesTheWholeIpxeFolderButTheBiosProgram) {
  place_installed_files();
  dir_.write("data/http/boot/wimboot", "old wimboot");
  dir_.write("data/tftp/ipxeboot/bios/undionly.kpxe", "old undionly");
  dir_.write("data/tftp/ipxeboot/arm64-sb/stale.efi", "stale");
  served_.erase(bios_address);  // the copy or mirror lacks it: the installed one stays
  install(true);
  // None of these three is in the new package. The stale arm64-sb file shows that the replacement
  // covers the other architecture folders as well as x86_64-sb.
  EXPECT_FALSE(has("data/tftp/ipxeboot/user-file.txt"));
  EXPECT_FALSE(has("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe"));
  EXPECT_FALSE(has("data/tftp/ipxeboot/arm64-sb/stale.efi"));
  EXPECT_EQ(read("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi"), "shim");
  EXPECT_EQ(read("data/http/boot/wimboot"), "wimboot bytes");
  EXPECT_EQ(read("data/tftp/ipxeboot/bios/undionly.kpxe"), "old undionly");
}

// The x64 files are required; the others are warnings naming the file, and their PCs wait.
TEST_F(InstallBootFiles, AMissingOptionalFileIsAWarningNamingIt) {
  served_.erase(wimboot_arm64_address);
  served_.erase(bios_address);
  // A package with the required folder only, which brings out the arm64-sb warning along with the
  // two for the failed downloads.
  served_[package_url] = TarBuilder()
                             .file("ipxeboot/x86_64-sb/ipxe-shim.efi", "shim")
                             .file("ipxeboot/x86_64-sb/ipxe.efi", "ipxe")
                             .tar_gz();
  // Two failed downloads and a missing architecture folder still count as a successful install,
  // and wimboot is in place afterwards.
  EXPECT_EQ(failure(false), "(no failure)");
  EXPECT_TRUE(has("data/http/boot/wimboot"));
  for (const std::string& line : std::vector<std::string>{
           "[WARNING] The iPXE package holds no arm64-sb folder: ARM64 UEFI PCs are not answered\n",
           "[WARNING] Could not install wimboot.arm64 from " + wimboot_arm64_address + ": Could not download " +
               wimboot_arm64_address +
               ": HTTP status 404; ARM64 UEFI PCs cannot start Windows images until it is "
               "installed\n",
           "[WARNING] Could not install undionly.kpxe from " + bios_address + ": Could not download " + bios_address +
               ": HTTP status 404; BIOS PCs are not answered until it is installed\n",
       })
    EXPECT_NE(log_.text().find(line), std::string::npos) << line << log_.text();
}

// Covers how the x86_64-sb folder is located inside the archive. It may lie below another top
// folder or several levels down, but when the archive has an ipxeboot folder that one decides: the
// case with other/x86_64-sb fails although a search would have found it. A plain file of that name
// does not count as the folder, and a folder without ipxe.efi fails the final check.
TEST_F(InstallBootFiles, FindsThePackageFolderOrNamesWhatIsMissing) {
  struct Case {
    const char* label;
    std::string archive;
    const char* failure;  // null: installs
  };
  const Case cases[] = {
      {"other top folder", package("ipxe-v2.0.0"), nullptr},
      {"deeper folder", package("release/files/ipxe"), nullptr},
      {"no x86_64-sb", TarBuilder().file("ipxe/x86_64/ipxe.efi", "x").tar_gz(),
       "The downloaded iPXE archive did not contain x86_64-sb"},
      {"ipxeboot without x86_64-sb",
       TarBuilder().file("ipxeboot/README", "x").file("other/x86_64-sb/ipxe.efi", "x").tar_gz(),
       "The downloaded iPXE archive did not contain ipxeboot/x86_64-sb"},
      {"x86_64-sb is a file", TarBuilder().file("top/x86_64-sb", "x").tar_gz(),
       "The downloaded iPXE archive did not contain ipxeboot/x86_64-sb"},
      {"incomplete folder", TarBuilder().file("ipxeboot/x86_64-sb/ipxe-shim.efi", "x").tar_gz(),
       "Boot-file installation did not complete correctly"},
  };
  for (const auto& c : cases) {
    // Starts without installed files, so the unforced install below has to fetch the package in
    // each case.
    testing::TempAppDir dir;
    served_[package_url] = c.archive;
    std::string message = failure(false);
    if (c.failure) {
      EXPECT_EQ(message, c.failure) << c.label;
    } else {
      EXPECT_EQ(message, "(no failure)") << c.label;
      // Both architecture folders are checked, since they must come from the same top folder
      // wherever it was found.
      EXPECT_EQ(read_file(dir.path() / "data/tftp/ipxeboot/x86_64-sb/ipxe.efi"), "ipxe") << c.label;
      EXPECT_EQ(read_file(dir.path() / "data/tftp/ipxeboot/arm64-sb/ipxe.efi"), "arm") << c.label;
    }
  }
}

TEST_F(InstallBootFiles, EmptiesTheExtractionFolderFirst) {
  // A stale folder that a search would find before the new package's folder.
  dir_.write("data/downloads/ipxe-extract/aaa/x86_64-sb/ipxe-shim.efi", "stale");
  dir_.write("data/downloads/ipxe-extract/aaa/x86_64-sb/ipxe.efi", "stale");
  // A top folder not called ipxeboot has to be searched for, so the leftover aaa folder would
  // compete with it if it were still there.
  served_[package_url] = package("zzz");
  install(false);
  EXPECT_FALSE(has("data/downloads/ipxe-extract/aaa"));
  EXPECT_EQ(read("data/tftp/ipxeboot/x86_64-sb/ipxe.efi"), "ipxe");
}

// Each archive has one defect and must be refused as a whole, before anything installed is
// touched. The cases run on an empty server and over an earlier installation, which has to stay as
// it was.
TEST_F(InstallBootFiles, RefusedArchivesInstallNothing) {
  // The long run of equal bytes only gives the gzip cases a payload to damage; these two archives
  // are never meant to install.
  std::string good_tar = TarBuilder().file("ipxeboot/x86_64-sb/ipxe.efi", std::string(3000, 'x')).tar();
  std::string gz = TarBuilder::gzip(good_tar);
  std::string corrupt = gz;
  // Starts behind the 10-byte gzip header, so the file still begins like gzip and the fault is met
  // while unpacking. XOR with a nonzero value changes every byte it touches.
  for (std::size_t i = 12; i < 30; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x33);
  // Adds a complete shim and ipxe.efi after the bad entry. An extractor that merely skipped the
  // bad entry would therefore install successfully and fail the test.
  auto with_payload = [](TarBuilder tar) {
    return tar.file("ipxeboot/x86_64-sb/ipxe-shim.efi", "new shim").file("ipxeboot/x86_64-sb/ipxe.efi", "new").tar_gz();
  };
  struct Case {
    const char* label;
    std::string archive;
    const char* failure;
  };
  // The last two cases damage the compressed stream itself. Cutting 20 bytes removes the 8-byte
  // gzip trailer and the 12 bytes before it, which must be reported as truncation and not as
  // corruption.
  const Case cases[] = {
      {"dot-dot", with_payload(TarBuilder().file("ipxeboot/../../../escaped.txt", "x")),
       "would leave the extraction folder"},
      {"drive", with_payload(TarBuilder().file("C:evil", "x")), "has a drive-qualified name"},
      {"absolute symlink", with_payload(TarBuilder().symlink("ipxeboot/x86_64-sb/ipxe.efi", "/etc/passwd")),
       "links to the absolute path"},
      {"escaping symlink", with_payload(TarBuilder().symlink("ipxeboot/x86_64-sb/up", "../../../../x")),
       "links outside the extraction folder"},
      {"device", with_payload(TarBuilder().special("ipxeboot/null", '3')), "is a device"},
      {"fifo", with_payload(TarBuilder().special("ipxeboot/fifo", '6')), "is a pipe"},
      {"truncated", gz.substr(0, gz.size() - 20), "The archive is truncated"},
      {"corrupt gzip", corrupt, "The archive is not valid gzip data"},
  };
  for (bool earlier_installation : {false, true}) {
    for (const auto& c : cases) {
      testing::TempAppDir dir;
      if (earlier_installation) {
        dir.write("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", "old shim");
        dir.write("data/tftp/ipxeboot/x86_64-sb/ipxe.efi", "old ipxe");
        dir.write("data/tftp/ipxeboot/user-file.txt", "mine");
      }
      served_[package_url] = c.archive;
      fetched_.clear();
      // Forced when files are already installed, because an unforced run would find the shim and
      // ipxe.efi present and never open the bad archive.
      std::string message = failure(earlier_installation);
      EXPECT_NE(message.find(c.failure), std::string::npos) << c.label << ": " << message;
      // The package is refused before wimboot is requested, so a single request is recorded and no
      // wimboot file appears.
      EXPECT_EQ(fetched_, std::vector<std::string>{package_url}) << c.label;
      EXPECT_FALSE(fs::exists(dir.path() / "data/http/boot/wimboot")) << c.label;
      EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt")) << c.label;
      if (earlier_installation) {
        EXPECT_EQ(read_file(dir.path() / "data/tftp/ipxeboot/x86_64-sb/ipxe.efi"), "old ipxe") << c.label;
        EXPECT_TRUE(fs::exists(dir.path() / "data/tftp/ipxeboot/user-file.txt")) << c.label;
      } else {
        // On an empty server not even the folder may be left, as a half-made one could pass for an
        // installation.
        EXPECT_FALSE(fs::exists(dir.path() / "data/tftp/ipxeboot")) << c.label;
      }
    }
  }
}

// wimboot is required, so its download error reaches the caller with its text unchanged, unlike
// those of wimboot.arm64 and undionly.kpxe, which become warnings.
TEST_F(InstallBootFiles, DownloadFailuresPropagate) {
  served_.erase(wimboot_address);
  EXPECT_EQ(failure(false), "Could not download " + wimboot_address + ": HTTP status 404");
  EXPECT_FALSE(has("data/http/boot/wimboot"));
  EXPECT_EQ(log_.text().find("Installed wimboot"), std::string::npos);
}

TEST(BootFileSettings, DownloadAddressesComeFromTheConfigurationOrTheReleaseLocations) {
  Config config = default_config();
  EXPECT_FALSE(config.contains("boot_package_url"));
  EXPECT_EQ(boot_package_url(config), "https://github.com/ipxe/ipxe/releases/latest/download/ipxeboot.tar.gz");
  EXPECT_EQ(wimboot_url(config), "https://github.com/ipxe/wimboot/releases/latest/download/wimboot");
  // Spaces around a configured address are trimmed before use.
  config["boot_package_url"] = " https://mirror.test/ipxeboot.tar.gz ";
  config["wimboot_url"] = "";
  EXPECT_EQ(boot_package_url(config), "https://mirror.test/ipxeboot.tar.gz");
  EXPECT_EQ(wimboot_url(config), "https://github.com/ipxe/wimboot/releases/latest/download/wimboot");
  // A key that is present but null counts as not set and gives the published location.
  config["wimboot_url"] = nullptr;
  EXPECT_EQ(wimboot_url(config), "https://github.com/ipxe/wimboot/releases/latest/download/wimboot");
  EXPECT_EQ(wimboot_arm64_url(config), "https://github.com/ipxe/wimboot/releases/latest/download/wimboot.arm64");
  EXPECT_EQ(bios_boot_program_url(config), "https://boot.ipxe.org/undionly.kpxe");
  config["bios_boot_program_url"] = "https://mirror.test/undionly.kpxe";
  EXPECT_EQ(bios_boot_program_url(config), "https://mirror.test/undionly.kpxe");
}

// Needs no outside server: the first two addresses are refused for their scheme, and the third
// points at a loopback port where no server is expected.
TEST(AtomicDownload, FailuresLeaveTheDestinationUnchanged) {
  testing::TempAppDir dir;
  dir.write("data/http/boot/wimboot", "old wimboot");
  testing::LogCapture log;
  struct Case {
    std::string url;
    const char* failure;
  };
  // The last message is checked only up to the colon, because the reason after it comes from the
  // network layer and can differ between systems.
  const Case cases[] = {
      {"http://127.0.0.1:1/wimboot", "Only HTTPS addresses can be downloaded: http://127.0.0.1:1/wimboot"},
      {"ftp://127.0.0.1:1/wimboot", "Only HTTPS addresses can be downloaded"},
      {"https://127.0.0.1:1/wimboot", "Could not download https://127.0.0.1:1/wimboot: "},
  };
  for (const auto& c : cases) {
    std::string message;
    try {
      atomic_download(c.url, dir.path() / "data/http/boot/wimboot", default_config());
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(c.failure), std::string::npos) << c.url << ": " << message;
    EXPECT_EQ(dir.read("data/http/boot/wimboot"), "old wimboot");
    // The log line is expected for the refused schemes too, so it has to be written before the
    // scheme is checked.
    EXPECT_NE(log.text().find("[INFO] Downloading " + c.url + "\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnbeck
