/*
 * Runs the whole import in a temporary app folder. Typed answers come from a string, and a
 * FakeHost notes the command lines and returns the exit code it was given, so neither PowerShell
 * nor DISM runs. Since no WIM is really changed, the tests judge the command line, the copied
 * pack, the catalog's boot.wim, the console text and image.json.
 */
#include "media/driver_pack_import.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/json_files.h"
#include "test_support/fake_host.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempAppDir;

class DriverPackImport : public ::testing::Test {
 protected:
  void SetUp() override {
    make_media("win11", "install.wim", true);
    dir_.write("drv/Storage/iaStorVD.inf", "[Version]");
    dir_.write("drv/Storage/iaStorVD.sys", "driver");
    // The upper-case extension makes the expected count of 2 depend on a match without regard to
    // letter case.
    dir_.write("drv/Net/E1D.INF", "[Version]");
  }

  // An imported Windows media: its copy in the media root and its catalog entry, whose boot.wim
  // is a hard link to the copy's or a copy of it.
  void make_media(const std::string& id, const std::string& install, bool linked) {
    dir_.write("data/windows/" + id + "/sources/boot.wim", "boot image");
    dir_.write("data/windows/" + id + "/sources/" + install, "install image");
    fs::path image = dir_.path() / "data/http/images" / id;
    fs::create_directories(image);
    // Linked, both paths name one file and need no refresh. Unlinked, the catalog's file starts
    // with other content, so a test can see whether it was replaced.
    if (linked)
      fs::create_hard_link(dir_.path() / "data/windows" / id / "sources/boot.wim", image / "boot.wim");
    else
      dir_.write("data/http/images/" + id + "/boot.wim", "stale copy");
    dir_.write("data/http/images/" + id + "/image.json",
               R"({"name": "Windows 11", "type": "windows_media", "media_id": ")" + id + R"(", "editions": []})");
  }

  // The full path with the platform's own separators, as the import passes it to the script and
  // shows it in messages.
  std::string source(const std::string& relative) const {
    return path_text((dir_.path() / utf8_path(relative)).make_preferred());
  }
  JsonObject image_json(const std::string& id) const {
    return load_json_object(dir_.path() / "data/http/images" / id / "image.json");
  }
  // `answers` holds one line for each question, in the order asked: folder, media, pack name,
  // install images. Questions settled by an argument take no line.
  void run(FakeHost& host, const std::optional<std::string>& folder, const std::optional<std::string>& media,
           bool inject_install, const std::string& answers) {
    std::istringstream in(answers);
    import_driver_pack(settings_, host, folder, media, inject_install, in, out_);
  }
  // The message of the exception, or "" when the run succeeds. The install flag is false here, so
  // a run that gets far enough reads a pack name and then a yes or no.
  std::string failure(FakeHost& host, const std::optional<std::string>& folder, const std::string& answers = "") {
    try {
      run(host, folder, "win11", false, answers);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // The full command line expected. The install arguments come last, where the import appends
  // them.
  std::string inject_line(const std::string& media, const std::string& pack, bool install) const {
    std::string line = "powershell.exe -NoProfile -ExecutionPolicy Bypass -File " + source("tools/Inject-Drivers.ps1") +
                       " -BootWim " + source("data/windows/" + media + "/sources/boot.wim") + " -DriverPath " +
                       source("data/drivers/" + media + "/" + pack) + " -MountRoot " + source("data/mount");
    if (install) line += " -InstallWim " + source("data/windows/" + media + "/sources/install.wim") + " -InjectInstall";
    return line;
  }

  // Members are built in this order and destroyed in reverse, so the temporary folder exists
  // before the settings are made and outlives them.
  TempAppDir dir_;
  Settings settings_ = default_config();
  std::ostringstream out_;
};

TEST_F(DriverPackImport, CopiesInjectsAndRecordsThePack) {
  FakeHost host;
  host.answer(0);
  // The answers are a folder in quotes with blanks around it, installer 1, an empty line that
  // accepts the default name "drv", and a yes in capitals.
  run(host, std::nullopt, std::nullopt, false, " \"" + source("drv") + "\" \n1\n\nYES\n");
  EXPECT_EQ(host.command_lines(), (std::vector<std::string>{inject_line("win11", "drv", true)}));
  EXPECT_FALSE(host.runs()[0].capture_output) << "the script's output is shown on the console";
  // The .sys file is copied along with the .inf files, and the subfolders are kept.
  EXPECT_EQ(dir_.read("data/drivers/win11/drv/Storage/iaStorVD.sys"), "driver");
  EXPECT_EQ(dir_.read("data/drivers/win11/drv/Net/E1D.INF"), "[Version]");

  const std::string output = out_.str();
  // rfind from position 0 can match only at the start, so this tests how the output begins. The
  // prompts run together on one line because typed answers are not echoed into out_.
  EXPECT_EQ(output.rfind("Folder containing extracted .inf drivers: \nAvailable Windows installers:\n"
                         "  1. Windows 11 (0 editions)\nSelect installer number: Driver pack name [drv]: "
                         "Also inject into every install.wim edition? This is slow. [y/N]: "
                         "Copying 2 driver INF files and related files...\n",
                         0),
            0u)
      << output;
  const std::string ending =
      "Driver pack 'drv' was injected successfully.\n"
      "The original WIM is preserved beside it with a .tarnbeck-backup suffix.\n";
  EXPECT_EQ(output.substr(output.size() - ending.size()), ending);

  JsonObject image = image_json("win11");
  ASSERT_EQ(image["driver_packs"].size(), 1u);
  JsonObject pack = image["driver_packs"][0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : pack.items()) keys.push_back(key);
  // The order counts too: the members must appear as the import adds them, not sorted by name.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "name", "inf_count", "boot_injected", "install_injected", "imported"}));
  EXPECT_EQ(pack["id"], "drv");
  EXPECT_EQ(pack["inf_count"], 2);
  EXPECT_EQ(pack["boot_injected"], true);
  EXPECT_EQ(pack["install_injected"], true);
  // The stamp has ten characters of date, the "T" and eight of time.
  EXPECT_EQ(pack["imported"].get<std::string>().size(), 19u);
  EXPECT_EQ(image["editions"], JsonObject::array()) << "the other members stay";
  EXPECT_EQ(dir_.read("data/http/images/win11/boot.wim"), "boot image");

  // The same folder again, with the install image chosen on the command line: no question.
  out_.str("");
  FakeHost again;
  again.answer(0);
  // One answer is enough, since folder, media and install flag are given. "Storage Pack" becomes
  // the folder "storage-pack".
  run(again, source("drv"), "win11", true, "Storage Pack\n");
  EXPECT_EQ(again.command_lines(), (std::vector<std::string>{inject_line("win11", "storage-pack", true)}));
  EXPECT_EQ(out_.str().find("install.wim edition?"), std::string::npos);
  EXPECT_EQ(image_json("win11")["driver_packs"][1]["id"], "storage-pack");

  FakeHost third;
  third.answer(0);
  // The empty line chooses "drv" again; the first run holds that folder, so this pack gets
  // "drv-2". The "n" keeps install.wim out of the command line.
  run(third, source("drv"), "win11", false, "\nn\n");
  EXPECT_EQ(third.command_lines(), (std::vector<std::string>{inject_line("win11", "drv-2", false)}));
  EXPECT_EQ(image_json("win11")["driver_packs"][2]["install_injected"], false);
}

// The install flag is set, yet the media has only install.esd: the run goes on with the boot
// image, and the record says false. The catalog's own file "stale copy" must end up like the
// media's.
TEST_F(DriverPackImport, InstallEsdMediaInjectsTheBootImageOnlyAndACopiedCatalogWimIsRefreshed) {
  make_media("esd-media", "install.esd", false);
  // A `driver_packs` member that is text, not a list, must be replaced by a list that holds just
  // the new pack.
  dir_.write("data/http/images/esd-media/image.json",
             R"({"name": "ESD", "type": "windows_media", "media_id": "esd-media", "driver_packs": "broken"})");
  FakeHost host;
  host.answer(0);
  run(host, source("drv"), "esd-media", true, "Pack\n");
  EXPECT_EQ(host.command_lines(), (std::vector<std::string>{inject_line("esd-media", "pack", false)}));
  EXPECT_NE(out_.str().find("Copying 2 driver INF files and related files...\n"), std::string::npos);
  EXPECT_NE(out_.str().find("This media uses install.esd or split SWM files; installed-OS injection is being "
                            "skipped.\n"),
            std::string::npos);
  EXPECT_EQ(dir_.read("data/http/images/esd-media/boot.wim"), "boot image");
  // The refresh carries over the modification time as well as the content.
  EXPECT_EQ(fs::last_write_time(dir_.path() / "data/http/images/esd-media/boot.wim"),
            fs::last_write_time(dir_.path() / "data/windows/esd-media/sources/boot.wim"));
  JsonObject image = image_json("esd-media");
  ASSERT_TRUE(image["driver_packs"].is_array());
  ASSERT_EQ(image["driver_packs"].size(), 1u);
  EXPECT_EQ(image["driver_packs"][0]["install_injected"], false);
}

#ifndef _WIN32
// Windows finds media files whatever their case on its own; elsewhere the look-ups must.
TEST_F(DriverPackImport, MediaWithUpperCaseNamesIsInjectedThroughItsOwnNames) {
  // The command line must name the files as they are spelled on disk, because on a file system
  // that matches case the usual lower-case paths would not exist.
  dir_.write("data/windows/oem/SOURCES/BOOT.WIM", "boot image");
  dir_.write("data/windows/oem/SOURCES/INSTALL.WIM", "install image");
  fs::create_directories(dir_.path() / "data/http/images/oem");
  fs::create_hard_link(dir_.path() / "data/windows/oem/SOURCES/BOOT.WIM",
                       dir_.path() / "data/http/images/oem/boot.wim");
  dir_.write("data/http/images/oem/image.json", R"({"name": "OEM", "type": "windows_media", "media_id": "oem"})");
  FakeHost host;
  host.answer(0);
  run(host, source("drv"), "oem", true, "Pack\n");
  EXPECT_EQ(host.command_lines(),
            (std::vector<std::string>{
                "powershell.exe -NoProfile -ExecutionPolicy Bypass -File " + source("tools/Inject-Drivers.ps1") +
                " -BootWim " + source("data/windows/oem/SOURCES/BOOT.WIM") + " -DriverPath " +
                source("data/drivers/oem/pack") + " -MountRoot " + source("data/mount") + " -InstallWim " +
                source("data/windows/oem/SOURCES/INSTALL.WIM") + " -InjectInstall"}));
  EXPECT_EQ(image_json("oem")["driver_packs"][0]["install_injected"], true);
}
#endif

// Covers the refusals made before a pack folder is claimed, and checks at the end that the drivers
// root has no folder for the media and that image.json has gained no pack list.
TEST_F(DriverPackImport, RefusalsLeaveNothingBehind) {
  dir_.write("only-zip/drivers.zip", "PK");
  dir_.write("only-zip/sub/setup.exe", "MZ");
  dir_.write("a-file.inf", "[Version]");
  const std::string no_inf = "No .inf driver files were found in that folder";
  // The first three hold no .inf file in a folder: other files, no folder, and a path that is
  // itself a file. The app folder does hold some, so it passes the count and is refused for
  // containing the drivers root.
  const std::pair<std::string, std::string> cases[] = {
      {source("only-zip"), no_inf},
      {source("missing"), no_inf},
      {source("a-file.inf"), no_inf},
      {source("."),
       "That folder holds the drivers root " + source("data/drivers") + "; choose the folder of the extracted drivers"},
  };
  for (const auto& [folder, message] : cases) {
    FakeHost host;
    EXPECT_EQ(failure(host, folder, "Pack\nn\n"), message);
    EXPECT_TRUE(host.runs().empty());
  }
  // A host that is not Windows is refused before anything is asked, so the empty input does not
  // matter.
  FakeHost linux_host(false);
  try {
    run(linux_host, source("drv"), "win11", true, "");
    // Reached only when the import did not throw.
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Driver injection must run on Windows as Administrator");
  }
  // "nope" fails at the choice of media; "win11" passes it and fails at the pack name, the first
  // question to read the empty input.
  for (const auto& [media, message] : std::vector<std::pair<std::string, std::string>>{
           {"nope", "Windows media was not found: nope"}, {"win11", "No answer: the input ended"}}) {
    FakeHost host;
    try {
      run(host, source("drv"), media, false, "");
      ADD_FAILURE() << media;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_TRUE(host.runs().empty());
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "data/drivers/win11"));
  EXPECT_EQ(image_json("win11").contains("driver_packs"), false);
}

TEST_F(DriverPackImport, AFailedInjectionKeepsThePackAndLeavesTheEntryAsItWas) {
  // Kept as raw text, so even a rewrite of image.json with equal members but another layout would
  // show.
  const std::string before = dir_.read("data/http/images/win11/image.json");
  FakeHost host;
  // Exit code 1 stands for a script that failed after the pack had been copied.
  host.answer(1);
  EXPECT_EQ(failure(host, source("drv"), "\nn\n"),
            "DISM driver injection failed. Existing .tarnbeck-backup files were retained.");
  EXPECT_EQ(dir_.read("data/http/images/win11/image.json"), before);
  EXPECT_TRUE(fs::exists(dir_.path() / "data/drivers/win11/drv/Storage/iaStorVD.inf"));
}

}  // namespace
}  // namespace tarnbeck
