/*
 * Runs the whole Windows media import against a temporary application folder and a fake host, then
 * checks what is left on disk, which commands ran and what was printed. The fixture builds a small
 * media tree, and a test queues the answers of the external programs in the order the import
 * starts them before it calls run() or failure(). That order is part of what is tested: an added,
 * dropped or moved process call hands later answers to the wrong program. The console text of
 * several runs within one test gathers in one stream.
 */
#include "media/windows_media_import.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/json_files.h"
#include "base/paths.h"
#include "platform/process_info.h"
#include "test_support/fake_host.h"
#include "test_support/log_capture.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempAppDir;

// Index 6 stands at array position 1 on purpose of the checks below: an import that numbered
// editions by position instead of keeping the image's own index would fail on editions[1].
constexpr const char* two_editions =
    R"([{"index":1,"name":"Windows 11 Home","description":"Home","architecture":"x64","version":"10.0.22621.1","edition_id":"Core"},)"
    R"({"index":6,"name":"Windows 11 Pro","description":"Pro","architecture":"x64","version":"10.0.22621.1","edition_id":"Professional"}])";

// gtest builds a new fixture for each test, so folders, settings and output never carry over from
// one test to the next. Within a test they do carry over between runs.
class WindowsMediaImport : public ::testing::Test {
 protected:
  void SetUp() override {
    make_media("src/Win11");
    settings_.set(Setting::smb_password, "kept-password");
  }

  // The contents fix the byte totals the tests expect: 2 for setup.exe, 10 for boot.wim, 13 for
  // the install image and 3 for the EFI file, so 28 bytes in 4 files. Changing a text here changes
  // media_bytes and the "28 B" lines. `install` lets a test choose another image name in sources.
  void make_media(const std::string& folder, const std::string& install = "install.wim") {
    dir_.write(folder + "/setup.exe", "MZ");
    dir_.write(folder + "/sources/boot.wim", "boot image");
    dir_.write(folder + "/sources/" + install, "install image");
    dir_.write(folder + "/efi/boot/bootx64.efi", "efi");
  }

  // Expected command lines and messages are compared as whole strings, so the path needs the
  // platform's own separators; "src/Win11" would otherwise keep its forward slash on Windows.
  std::string source(const std::string& relative) const {
    return path_text((dir_.path() / utf8_path(relative)).make_preferred());
  }
  // The fixed front part of each PowerShell call; a test appends the script's own arguments, each
  // preceded by one space, to match the joined command line.
  std::string script(const std::string& name) const {
    return "powershell.exe -NoProfile -ExecutionPolicy Bypass -File " + source("tools/" + name);
  }
  bool exists(const std::string& relative) const { return fs::exists(dir_.path() / relative); }
  // The error code keeps a folder that does not exist from throwing: it lists as empty, so
  // "nothing was created" and "everything was removed" pass the same check. Sorting is needed
  // because directory iteration has no defined order.
  std::vector<std::string> entries(const std::string& relative) const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir_.path() / relative, error))
      names.push_back(path_text(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }

  // `answers` is what the user types, one line per question. With the default empty text a prompt
  // meets the end of input at once, so such calls pass the name as an argument.
  std::string run(FakeHost& host, const std::optional<std::string>& path, const std::optional<std::string>& name,
                  const std::string& answers = "", bool automatic = false) {
    std::istringstream in(answers);
    return import_windows_media(settings_, host, path, name, automatic, in, out_);
  }
  // Gives the exception's text, or an empty string when the import succeeds, so comparing with a
  // message also proves that it threw. The name is left open here, so an import that gets past
  // validation reads it from `answers`.
  std::string failure(FakeHost& host, const std::optional<std::string>& path, const std::string& answers = "") {
    try {
      run(host, path, std::nullopt, answers);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Declared first, so the folder exists before the other members are built and outlives them.
  TempAppDir dir_;
  Settings settings_ = default_config();
  std::ostringstream out_;
};

// The full successful path without robocopy: the import copies the tree itself, and three
// processes run, for the share, the editions and the boot managers.
TEST_F(WindowsMediaImport, FolderBecomesMediaCopyCatalogEntryShareAndEditions) {
  testing::LogCapture log;
  FakeHost host;
  // Copy-WimBootManager.ps1 as Windows runs it: the boot managers of the mounted boot.wim land in
  // the destination folder (here boot managers signed by test authorities named like Windows').
  auto copy_boot_managers = [](const platform::ProcessRequest& request) {
    // Counting powershell.exe as argument 0, the script path is argument 5, -ImagePath and -Index
    // take 6 to 9, and -Destination is 10, so its value is 11. A new argument before it in the
    // import moves this index.
    const fs::path destination = utf8_path(request.arguments.at(11));
    write_file(destination / "bootmgfw.efi", read_file(fs::path(TARNBECK_SIGNED_PE_FILES) / "bootmgr-2011.efi"));
    write_file(destination / "bootmgfw_EX.efi", read_file(fs::path(TARNBECK_SIGNED_PE_FILES) / "bootmgr-2023.efi"));
    return platform::ProcessResult(0, "bootmgfw.efi\r\nbootmgfw_EX.efi\r\n");
  };
  // The answers belong, in this order, to the share script, the edition script and the boot
  // manager script.
  host.answer(0).answer(0, two_editions).answer_with(copy_boot_managers);
  // The source is wrapped in quotes and blanks, as a pasted path may be, and both must be stripped
  // before the folder is looked up. The typed name replaces the suggested Win11, and the ID
  // follows from it: lower case, with hyphens for spaces.
  EXPECT_EQ(run(host, "  \"" + source("src/Win11") + "\" ", std::nullopt, "Windows 11 Pro\n"), "windows-11-pro");

  // The import runs inside the test's own process, so the process ID in its mount folder name is
  // the one read here.
  const std::string mount = "data/mount/boot-manager-" + std::to_string(platform::current_process_id());
  // The edition script gets the copied install.wim and the boot manager script gets the catalog's
  // boot.wim; neither command names the source folder, which need not be there any longer.
  EXPECT_EQ(
      host.command_lines(),
      (std::vector<std::string>{
          script("Configure-WindowsShare.ps1") + " -ShareRoot " + source("data/windows") +
              " -ShareName Tarnbeck$ -Username TarnbeckBoot",
          script("Get-WindowsEditions.ps1") + " -ImagePath " +
              source("data/windows/windows-11-pro/sources/install.wim"),
          script("Copy-WimBootManager.ps1") + " -ImagePath " + source("data/http/images/windows-11-pro/boot.wim") +
              " -Index 1 -Destination " + source(mount + "-files") + " -MountPath " + source(mount),
      }));
  EXPECT_FALSE(exists(mount + "-files")) << "the copied boot managers are gone after the check";
  EXPECT_EQ(dir_.read("data/windows/windows-11-pro/efi/boot/bootx64.efi"), "efi");
  // Equivalent means the same file on disk, not equal contents: the catalog entry must link to the
  // media's boot.wim. A second copy with the same bytes would fail.
  EXPECT_TRUE(fs::equivalent(dir_.path() / "data/http/images/windows-11-pro/boot.wim",
                             dir_.path() / "data/windows/windows-11-pro/sources/boot.wim"));

  JsonObject image = load_json_object(dir_.path() / "data/http/images/windows-11-pro/image.json");
  std::vector<std::string> keys;
  for (const auto& [key, value] : image.items()) keys.push_back(key);
  // The list is compared in order, and it is not alphabetical, so the test also fixes the order in
  // which the import writes the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "enabled", "type", "media_id", "media_bytes",
                                            "category", "editions", "driver_packs", "architecture", "secure_boot"}));
  // The boot manager a network boot starts, the newer one beside it, and the media's own for a
  // USB stick (here not a PE file).
  std::vector<std::vector<std::string>> checked;
  for (const auto& file : image["secure_boot"]["files"])
    checked.push_back({file["role"], file["file"], file["signers"], file["verdict"]});
  // The verdict follows the signer: the 2011 certificate gives "2011 only" and the 2023 one
  // "ready". The USB file holds just the text "efi", which must be recorded as unreadable without
  // failing the import.
  EXPECT_EQ(checked, (std::vector<std::vector<std::string>>{
                         {"network boot manager", "boot.wim: Windows/Boot/EFI/bootmgfw.efi",
                          "Windows Production PCA 2011", "2011 only"},
                         {"network boot manager (EFI_EX)", "boot.wim: Windows/Boot/EFI_EX/bootmgfw_EX.efi",
                          "Windows UEFI CA 2023", "ready"},
                         {"USB/DVD boot", "efi/boot/bootx64.efi", "unreadable", "unreadable"},
                     }));

  EXPECT_EQ(image["name"], "Windows 11 Pro");
  EXPECT_EQ(image["description"], "Complete Windows installation media over the Tarnbeck read-only share");
  EXPECT_EQ(image["media_bytes"], 2 + 10 + 13 + 3);
  EXPECT_EQ(image["editions"].size(), 2u);
  EXPECT_EQ(image["editions"][1]["index"], 6);
  EXPECT_EQ(image["driver_packs"], JsonObject::array());

  JsonObject record = load_json_object(dir_.path() / "data/windows/windows-11-pro/tarnbeck-media.json");
  keys.clear();
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "bytes", "source", "imported", "editions"}));
  EXPECT_EQ(record["source"], source("src/Win11"));
  EXPECT_EQ(record["editions"], image["editions"]);

  const std::string output = out_.str();
  // rfind with position 0 tests for a prefix. The copy message follows the prompt on the same line
  // because the typed answer and its line break come from the input stream and are not echoed.
  EXPECT_EQ(output.rfind("Menu name [Win11]: Copying complete Windows installation media...\n", 0), 0u) << output;
  EXPECT_NE(output.find("Copied 28 B in 4 files"), std::string::npos) << output;
  const std::string ending =
      "\nImported 'Windows 11 Pro' as a complete network installer (28 B).\n"
      "Restart is not required. Select Refresh menu on the PXE client.\n"
      "Detected 2 Windows editions; each now has a quick-select menu entry.\n"
      "Checking the Secure Boot signatures of the boot manager in boot.wim...\n";
  ASSERT_NE(output.find(ending), std::string::npos) << output;
  // Compares all text after the ending, so one more line printed at the close of the import fails
  // here.
  EXPECT_EQ(output.substr(output.find(ending) + ending.size()),
            "  boot.wim: Windows/Boot/EFI/bootmgfw.efi: Windows Production PCA 2011 - 2011 boot manager: refused by "
            "PCs with the boot-manager revocation applied; use newer media, or turn Secure Boot off for the install\n"
            "  boot.wim: Windows/Boot/EFI_EX/bootmgfw_EX.efi: Windows UEFI CA 2023 - 2023 boot manager\n"
            "  efi/boot/bootx64.efi: unreadable - signatures unreadable: Secure Boot PCs may refuse it\n");
}

// The name "+++" has no character that can go into an ID, so the ID falls back to "image"; the
// second run finds that taken and gets "image-2".
TEST_F(WindowsMediaImport, SameMediaTwiceGetsTheNextSuffixAndPunctuationNamesBecomeImage) {
  for (const char* expected : {"image", "image-2"}) {
    FakeHost host;
    // The edition script fails, and the import must still succeed with an empty list of editions.
    host.answer(0).answer(1, "no imaging module");
    EXPECT_EQ(run(host, source("src/Win11"), "+++", "", true), expected);
  }
  EXPECT_EQ(entries("data/windows"), (std::vector<std::string>{"image", "image-2"}));
  JsonObject image = load_json_object(dir_.path() / "data/http/images/image-2/image.json");
  EXPECT_EQ(image["editions"], JsonObject::array());
  EXPECT_EQ(out_.str().find("Edition detection"), std::string::npos) << "automatic imports leave out the edition line";
}

// Each bad folder must be refused before a process is started or a folder is made.
TEST_F(WindowsMediaImport, ValidationFailuresNameFullPathsAndLeaveNothing) {
  dir_.write("src/NoSetup/sources/boot.wim", "x");
  dir_.write("src/NoInstall/setup.exe", "x");
  dir_.write("src/NoInstall/sources/boot.wim", "x");
  // The name begins like an install image but has the wrong extension, so it must not be accepted
  // as one.
  dir_.write("src/NoInstall/sources/install.txt", "x");
  make_media("src/Split", "install2.swm");
  // src/Empty lacks both files, and the message must list them together instead of stopping at the
  // first.
  const std::pair<std::string, std::string> cases[] = {
      {"src/Missing", "Windows media folder was not found: " + source("src/Missing")},
      {"src/NoSetup", "This is not complete Windows installation media. Missing: " + source("src/NoSetup/setup.exe")},
      {"src/Empty", "This is not complete Windows installation media. Missing: " + source("src/Empty/setup.exe") +
                        ", " + source("src/Empty/sources/boot.wim")},
      {"src/NoInstall", "No install.wim, install.esd or split install*.swm image was found in sources"},
  };
  fs::create_directories(dir_.path() / "src/Empty");
  for (const auto& [folder, message] : cases) {
    FakeHost host;
    EXPECT_EQ(failure(host, source(folder)), message);
    // No share was set up and no robocopy was tried, so there is nothing to undo on the host.
    EXPECT_TRUE(host.runs().empty());
  }
  EXPECT_FALSE(exists("data/windows/nosetup"));
  EXPECT_TRUE(entries("data/http/images").empty());
}

// The mount script's first output line decides who detaches: after MOUNTED the import does, after
// "existing" the ISO was attached before and is left alone. The second line is the drive, for
// which an ordinary folder stands in here.
TEST_F(WindowsMediaImport, MountedIsoIsDetachedOnEveryPathAndAnAttachedOneStaysAttached) {
  dir_.write("isos/Win11_24H2.iso", "iso");
  dir_.write("isos/Other.ISO", "iso");
  make_media("drive");
  const std::string mount = script("Mount-WindowsIso.ps1") + " -ImagePath " + source("isos/Win11_24H2.iso");
  const std::string dismount = script("Dismount-WindowsIso.ps1") + " -ImagePath " + source("isos/Win11_24H2.iso");

  FakeHost mounted;
  // Five answers: mount, share, dismount, editions, boot managers. The blank first line and the
  // CRLF ends must be skipped when the script's output is read. The empty answer "\n" accepts the
  // suggested name Win11_24H2.
  mounted.answer(0, "\r\nMOUNTED\r\n" + source("drive") + "\r\n").answer(0).answer(0).answer(0, two_editions).answer(0);
  EXPECT_EQ(run(mounted, source("isos/Win11_24H2.iso"), std::nullopt, "\n"), "win11-24h2");
  EXPECT_EQ(mounted.command_lines()[0], mount);
  EXPECT_EQ(mounted.command_lines()[2], dismount);
  EXPECT_FALSE(mounted.runs()[2].capture_output);
  const std::string output = out_.str();
  EXPECT_EQ(output.rfind("Mounting Win11_24H2.iso...\nMenu name [Win11_24H2]: ", 0), 0u) << output;
  // The ISO is detached once the copy is in place and before the editions are read, since they
  // come from the copied image.
  EXPECT_LT(output.find("Restart is not required"), output.find("Dismounting Win11_24H2.iso...\nDetected 2"));

  FakeHost existing;
  existing.answer(0, "existing\n" + source("drive") + "\n").answer(0).answer(0, two_editions).answer(0);
  run(existing, source("isos/Win11_24H2.iso"), "Again");
  EXPECT_EQ(existing.command_lines().size(), 4u) << "mount, share, editions and the boot managers";
  for (const auto& line : existing.command_lines()) EXPECT_EQ(line.find("Dismount"), std::string::npos);

  // With setup.exe gone the mount still works but validation fails, so the dismount has to come
  // from the error path.
  fs::remove(dir_.path() / "drive/setup.exe");
  FakeHost invalid;
  invalid.answer(0, "MOUNTED\n" + source("drive") + "\n").answer(0);
  EXPECT_EQ(failure(invalid, source("isos/Win11_24H2.iso")),
            "This is not complete Windows installation media. Missing: " + source("drive/setup.exe"));
  EXPECT_EQ(invalid.command_lines().back(), dismount);
}

// Either a failing exit code or a missing drive line counts as a failed mount. With exit status 1
// the script's own text, without its line break, becomes part of the message.
TEST_F(WindowsMediaImport, MountScriptFailures) {
  dir_.write("isos/x.iso", "iso");
  const std::pair<std::pair<int, std::string>, std::string> cases[] = {
      {{1, "The ISO was mounted, but Windows did not assign it a drive letter.\n"},
       "Mount-WindowsIso.ps1 failed with exit status 1: The ISO was mounted, but Windows did not assign it a drive "
       "letter."},
      {{0, "MOUNTED\n\n"}, "Windows mounted the ISO but did not return a drive letter"},
      {{0, ""}, "Windows mounted the ISO but did not return a drive letter"},
  };
  for (const auto& [answer, message] : cases) {
    FakeHost host;
    host.answer(answer.first, answer.second);
    EXPECT_EQ(failure(host, source("isos/x.iso")), message);
    EXPECT_EQ(host.runs().size(), 1u) << "nothing to dismount when the mount failed";
  }
}

// With robocopy on the host the import uses it in place of its own copy. Robocopy's exit codes are
// bit flags: values below 8 report success of some kind, 8 and above mean that something was not
// copied.
TEST_F(WindowsMediaImport, RobocopyExitCodesAndRollback) {
  FakeHost failed;
  failed.with_program("robocopy").answer(8);
  EXPECT_EQ(failure(failed, source("src/Win11"), "Name\n"), "Robocopy failed with exit code 8");
  // The single command shows that the share is not touched until the copy has succeeded.
  EXPECT_EQ(failed.command_lines(),
            (std::vector<std::string>{"robocopy " + source("src/Win11") + " " + source("data/windows/name") +
                                      " /E /COPY:DAT /DCOPY:DAT /R:2 /W:1 /MT:8"}));
  EXPECT_TRUE(entries("data/windows").empty());
  EXPECT_FALSE(exists("data/http/images/name"));

  // Exit code 1 means files were copied; this fake copies nothing, so the boot.wim link then
  // fails and the import removes both folders again.
  FakeHost copied;
  copied.with_program("robocopy").answer(1);
  // The text of the link failure depends on the platform, so only the fact that it failed is
  // checked.
  EXPECT_NE(failure(copied, source("src/Win11"), "Name\n"), "");
  EXPECT_TRUE(entries("data/windows").empty());
  EXPECT_FALSE(exists("data/http/images/name"));
  EXPECT_NE(out_.str().find("Copying complete Windows installation media. This can take several minutes...\n"),
            std::string::npos);
}

// Unlike a copy error, a failed share script does not roll back: the media and its catalog entry
// stay, and the import goes on to the editions.
TEST_F(WindowsMediaImport, ShareFailureKeepsTheMediaWithAWarning) {
  FakeHost host;
  // One edition arrives as a bare JSON object instead of an array and must still count as a list
  // of one. Its empty name is replaced by "Image" and the index, so index 1 gives "Image 1".
  host.answer(1).answer(0, R"({"index":1,"name":""})");
  EXPECT_EQ(run(host, source("src/Win11"), "Solo"), "solo");
  const std::string output = out_.str();
  EXPECT_NE(output.find("WARNING: Windows share configuration failed. Run Repair-WindowsShare.cmd as Administrator.\n"
                        "The media was kept. Run Repair-WindowsShare.cmd before using this installer.\n"
                        "Restart is not required. Select Refresh menu on the PXE client.\n"
                        "Detected 1 Windows editions; each now has a quick-select menu entry.\n"),
            std::string::npos)
      << output;
  JsonObject image = load_json_object(dir_.path() / "data/http/images/solo/image.json");
  EXPECT_EQ(image["editions"][0]["name"], "Image 1");
}

}  // namespace
}  // namespace tarnbeck
