/*
 * Runs the diagnostic import end to end in a temporary install root and checks what is left
 * behind: image folders, image.json, printed text, dialog boxes, log records and the exact child
 * processes. No real process or dialog is used, since a FakeHost hands out queued answers in order
 * and records each request, while the fixture's dialogs do the same for message boxes. Tests that
 * import several times share one root, one output stream and one list of boxes, so later
 * expectations build on earlier imports. The ISO tests also switch the working folder, because the
 * drive root in the mount answer has to resolve to a folder they can fill.
 */
#include "media/diagnostic_import.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/json_files.h"
#include "platform/process_info.h"
#include "test_support/fake_host.h"
#include "test_support/log_capture.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::LogCapture;
using testing::TempAppDir;

// One message box as the import requested it. The style stays a raw number so that a test can
// compare the complete flag value.
struct ShownMessage {
  std::string text;
  std::string title;
  unsigned style;
};

// Output, boxes and hidden_ accumulate over the whole test. A test that imports repeatedly clears
// shown_ itself before it counts boxes again, whereas buttons_ shrinks as answers are used.
class DiagnosticImport : public ::testing::Test {
 protected:
  // Gives the path with the host's own separators, because the results are compared as text with
  // messages, JSON values and command lines.
  std::string source(const std::string& relative) const {
    return path_text((dir_.path() / utf8_path(relative)).make_preferred());
  }
  // Only the common start of a script call. Callers append the script's parameters, beginning with
  // a blank.
  std::string script(const std::string& name) const {
    return "powershell.exe -NoProfile -ExecutionPolicy Bypass -File " + source("tools/" + name);
  }
  JsonObject image_json(const std::string& id) const {
    return load_json_object(dir_.path() / "data/http/images" / id / "image.json");
  }
  // Keeps the order of iteration, so comparing the result with a list also pins the order of the
  // keys in image.json.
  std::vector<std::string> keys(const JsonObject& object) const {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
  }
  // With the error code, an images folder that does not exist gives an empty list instead of an
  // exception. Tests of failed imports rely on that.
  std::vector<std::string> images() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "data/http/images", error))
      names.push_back(path_text(entry.path().filename()));
    // Directory iteration has no defined order, so the names are sorted before any comparison.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Returns the exception's message, or "" when the work finished normally. Comparing with a
  // non-empty text therefore also proves that something was thrown.
  std::string failure(const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Dialogs that record every box and answer with the queued buttons (OK when none is queued).
  DiagnosticDialogs recording_dialogs() {
    DiagnosticDialogs dialogs;
    dialogs.message = [this](const std::string& text, const std::string& title, unsigned style) {
      shown_.push_back({text, title, style});
      if (buttons_.empty()) return int(platform::answer_ok);
      int next = buttons_.front();
      // Each queued button answers one box. With a single button queued, the question gets that
      // button and the later boxes get OK.
      buttons_.erase(buttons_.begin());
      return next;
    };
    dialogs.hide_console = [this] { ++hidden_; };
    return dialogs;
  }
  // Passing no path on a Windows host selects the dialog form. The input stream is empty, so
  // nothing typed can influence the result.
  void dialog_import(FakeHost& host, const std::optional<std::string>& name = std::nullopt) {
    std::istringstream in;
    import_diagnostic_tool(settings_, host, std::nullopt, name, in, out_, recording_dialogs());
  }

  TempAppDir dir_;
  Settings settings_ = default_config();
  std::ostringstream out_;
  std::vector<ShownMessage> shown_;
  std::vector<int> buttons_;
  int hidden_ = 0;
};

// Both imports read from one stream: the first takes the blank line and keeps the suggested name,
// the second takes "  Rescue PE  " and trims it.
TEST_F(DiagnosticImport, EfiAndWimFilesBecomeEntriesWithIdsSharedWithWindowsMedia) {
  dir_.write("tools-in/memtest_86-plus.EFI", "MZ efi");
  dir_.write("tools-in/rescue.wim", "MSWIM");
  // The plain ID is already used by a Windows media folder, so the EFI tool must become
  // memtest-86-plus-2 although no image has that ID.
  fs::create_directories(dir_.path() / "data/windows/memtest-86-plus");
  FakeHost host(false);
  std::istringstream in("\n  Rescue PE  \n");
  import_diagnostic_tool(settings_, host, source("tools-in/memtest_86-plus.EFI"), std::nullopt, in, out_);
  // The path is given inside double quotes, as a pasted Windows path often is, and must still be
  // found.
  import_diagnostic_tool(settings_, host, "\"" + source("tools-in/rescue.wim") + "\"", std::nullopt, in, out_);
  EXPECT_TRUE(host.runs().empty());
  // The prompt ends without a line break and the typed answer is not echoed, so the next message
  // follows on the same line.
  EXPECT_EQ(
      out_.str(),
      "Menu name [Memtest 86 Plus]:   tool.efi: unreadable - signatures unreadable: Secure Boot PCs may refuse it\n"
      "Imported 'Memtest 86 Plus' as 'memtest-86-plus-2'.\n"
      "Menu name [Rescue]: Checking the Secure Boot signatures of the boot manager in boot.wim...\n"
      "Imported 'Rescue PE' as 'rescue-pe'.\n");

  JsonObject efi = image_json("memtest-86-plus-2");
  EXPECT_EQ(keys(efi), (std::vector<std::string>{"name", "description", "enabled", "type", "category", "source_file",
                                                 "source_kind", "secure_boot"}));
  EXPECT_EQ(efi["secure_boot"]["files"][0]["role"], "EFI program");
  EXPECT_EQ(efi["description"], "Signed UEFI repair utility");
  EXPECT_EQ(efi["type"], "efi_tool");
  EXPECT_EQ(efi["category"], "diagnostics");
  // The entry records where the tool came from, while the copy in the image folder has the fixed
  // name tool.efi whatever the source was called.
  EXPECT_EQ(efi["source_file"], source("tools-in/memtest_86-plus.EFI"));
  EXPECT_EQ(efi["source_kind"], "efi");
  EXPECT_EQ(dir_.read("data/http/images/memtest-86-plus-2/tool.efi"), "MZ efi");
  // The copy keeps the modification time of its source as well as the bytes.
  EXPECT_EQ(fs::last_write_time(dir_.path() / "data/http/images/memtest-86-plus-2/tool.efi"),
            fs::last_write_time(dir_.path() / "tools-in/memtest_86-plus.EFI"));

  JsonObject wim = image_json("rescue-pe");
  EXPECT_EQ(wim["description"], "WinPE repair and recovery environment");
  EXPECT_EQ(wim["type"], "diagnostic_wim");
  EXPECT_EQ(wim["source_kind"], "wim");
  EXPECT_EQ(dir_.read("data/http/images/rescue-pe/boot.wim"), "MSWIM");
}

// Covers a wrong extension, a missing path and a folder without usable files, then a direct call
// and an unanswered path question. None of them may create an image folder.
TEST_F(DiagnosticImport, ConsoleFailuresLeaveNoEntry) {
  dir_.write("in/notes.txt", "x");
  fs::create_directories(dir_.path() / "in/empty");
  dir_.write("in/empty/README.txt", "x");
  FakeHost host(false);
  const std::pair<std::string, std::string> cases[] = {
      {source("in/notes.txt"), "Select a .wim, .iso, or .efi repair utility"},
      {source("in/missing.wim"), "Repair utility path was not found: " + source("in/missing.wim")},
      {source("in/empty"), "No .wim, .iso, or .efi repair utilities were found in that folder"},
  };
  for (const auto& [path, message] : cases) {
    // A name is ready on the input, so each failure must come from the path and not from a missing
    // answer.
    std::istringstream in("name\n");
    EXPECT_EQ(failure([&] { import_diagnostic_tool(settings_, host, path, std::nullopt, in, out_); }), message);
  }
  // Calling the single import directly passes by the command's own path check, which is why the
  // message differs from the first case for the same file.
  EXPECT_EQ(failure([&] { import_single_diagnostic(settings_, host, dir_.path() / "in/notes.txt", "x", out_); }),
            "Unsupported repair utility: notes.txt");
  // An empty answer to the path question ends the command quietly. An exception here would fail
  // the test, as the call is not wrapped in failure().
  std::istringstream blank("\n");
  import_diagnostic_tool(settings_, host, std::nullopt, std::nullopt, blank, out_);
  EXPECT_TRUE(images().empty());
}

// Two tools can be imported and seven ISOs cannot, which is one more failure than the summary
// lists.
TEST_F(DiagnosticImport, FolderImportSummarisesAndLimitsTheListedFailures) {
  dir_.write("kit/b/Tool.efi", "efi");
  dir_.write("kit/A.wim", "wim");
  dir_.write("kit/README.txt", "note");
  for (int i = 1; i <= 7; ++i) dir_.write("kit/iso/disc" + std::to_string(i) + ".iso", "not read here");
  LogCapture log;
  FakeHost host(false);
  // The stream is empty because a folder import takes its names from the files: A.wim gives "a"
  // and b/Tool.efi gives "tool", which also shows that subfolders are searched.
  std::istringstream in;
  import_diagnostic_tool(settings_, host, source("kit"), std::nullopt, in, out_);
  EXPECT_EQ(images(), (std::vector<std::string>{"a", "tool"}));
  const std::string reason =
      "Reading an ISO without mounting it needs 7-Zip (the 7zz or 7z program); install it, or mount or extract the "
      "ISO first";
  // Each imported file prints its own lines first, so the comparison starts at the heading of the
  // summary.
  const std::string summary = out_.str().substr(out_.str().find("Repair utility import complete."));
  std::string expected = "Repair utility import complete.\n\nImported: 2\nSkipped: 7\n\nSkipped files:\n";
  // Skipped still counts 7, but only disc1 to disc6 are listed with their reason.
  for (int i = 1; i <= 6; ++i) expected += "disc" + std::to_string(i) + ".iso: " + reason + "\n";
  EXPECT_EQ(summary, expected + "\nRestart the PXE client or select Refresh this menu.\n");
  // The seven ISOs, and A.wim, whose boot manager wimlib cannot read.
  EXPECT_EQ(log.records(log::Level::warning).size(), 8u);
  // The seventh failure is missing from the summary, so the log has to carry it, with the full
  // path instead of the bare file name.
  EXPECT_NE(log.text().find("Diagnostic import skipped " + source("kit/iso/disc7.iso") + ": " + reason),
            std::string::npos);

  // With only the ISOs left, nothing can be imported. The command then throws instead of printing
  // a summary with zero imports.
  fs::remove_all(dir_.path() / "kit/b");
  fs::remove(dir_.path() / "kit/A.wim");
  std::string message =
      failure([&] { import_diagnostic_tool(settings_, host, source("kit"), std::nullopt, in, out_); });
  EXPECT_EQ(message.rfind("No supported repair utilities could be imported.\n\ndisc1.iso: ", 0), 0u) << message;
  // Two line breaks follow the heading and five more come after them. Seven failures on lines of
  // their own would need at least six, so the limit applies to the exception text too.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 2 + 5);
}

// Goes through the three answers of the question box in turn, then through a file dialog that is
// closed without a choice. Entries from earlier answers stay and affect the later IDs.
TEST_F(DiagnosticImport, DialogFormCancelNoAndYes) {
  dir_.write("data/repair-utilities/README.txt", "note");
  dir_.write("data/repair-utilities/sub/Disk_Check.efi", "efi");
  const std::string question =
      "Choose how to add the repair utility.\n\nYES: Select one WinPE WIM, WinPE ISO, or signed EFI file.\n\n"
      "NO: Scan C:\\Tarnbeck\\data\\repair-utilities and import every supported tool.\n\n"
      "CANCEL: Close without importing.";
  const std::string inspecting =
      "Tarnbeck will now inspect and import the selected repair utility. Large ISO files can take several minutes. A "
      "result will appear when it finishes.";

  FakeHost cancelled;
  buttons_ = {platform::answer_cancel};
  dialog_import(cancelled);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, question);
  EXPECT_EQ(shown_[0].title, "Tarnbeck - Add diagnostic tool");
  EXPECT_EQ(shown_[0].style, 0x23u);
  // The console is hidden even when the user cancels at the first question.
  EXPECT_EQ(hidden_, 1);
  EXPECT_TRUE(cancelled.runs().empty());
  EXPECT_TRUE(images().empty());

  shown_.clear();
  FakeHost scanned;
  // Only the question uses this answer. The notice before the import and the result box after it
  // fall back to OK, which makes three boxes.
  buttons_ = {platform::answer_no};
  dialog_import(scanned);
  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_EQ(shown_[1].text, inspecting);
  EXPECT_EQ(shown_[1].style, unsigned(platform::message_information));
  EXPECT_EQ(shown_[2].text,
            "Repair utility import complete.\n\nImported: 1\nSkipped: 0\n\nRestart the PXE client or select Refresh "
            "this menu.");
  EXPECT_EQ(shown_[2].style, unsigned(platform::message_information));
  EXPECT_EQ(images(), (std::vector<std::string>{"disk-check"}));

  shown_.clear();
  FakeHost picked;
  // The picker's output starts with a UTF-8 byte order mark. It has to be removed, or the path
  // would not name an existing file.
  picked.answer(0, "\xEF\xBB\xBF" + source("data/repair-utilities/sub/Disk_Check.efi"));
  buttons_ = {platform::answer_yes};
  // The name given by the caller is trimmed and used in place of the one derived from the file.
  dialog_import(picked, "  Disk Check  ");
  ASSERT_EQ(picked.runs().size(), 1u);
  const platform::ProcessRequest& picker = picked.runs()[0];
  EXPECT_EQ(
      std::vector<std::string>(picker.arguments.begin(), picker.arguments.begin() + 6),
      (std::vector<std::string>{"powershell.exe", "-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-Command"}));
  // The seventh argument is the whole PowerShell command. Only the parts that matter are looked
  // for, so its layout may change without breaking the test.
  const std::string& command = picker.arguments.at(6);
  for (const char* part : {"System.Windows.Forms.OpenFileDialog", "'Select a Tarnbeck repair utility'",
                           "'Repair utilities (*.wim;*.iso;*.efi)|*.wim;*.iso;*.efi|All files (*.*)|*.*'",
                           "$env:TARNBECK_REPAIR_UTILITIES", "[Console]::Out.Write($dialog.FileName)"})
    EXPECT_NE(command.find(part), std::string::npos) << part;
  // The start folder travels in an environment variable instead of the command text, so characters
  // in the path need no PowerShell quoting.
  EXPECT_EQ(picker.environment, (std::vector<std::pair<std::string, std::string>>{
                                    {"TARNBECK_REPAIR_UTILITIES", source("data/repair-utilities")}}));
  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_EQ(shown_[2].text,
            "'Disk Check' was imported successfully.\n\nRestart the PXE client or select Refresh this menu.");
  // Importing the same tool again adds a second entry with the next free ID and leaves the first
  // one in place.
  EXPECT_EQ(images(), (std::vector<std::string>{"disk-check", "disk-check-2"}));
  EXPECT_EQ(out_.str().find("Menu name"), std::string::npos) << "the dialog form asks no name";

  shown_.clear();
  FakeHost closed;
  // Exit code 0 with no output means that the user closed the picker. A nonzero exit code is a
  // failure and is tested separately.
  closed.answer(0, "");
  buttons_ = {platform::answer_yes};
  dialog_import(closed);
  EXPECT_EQ(shown_.size(), 1u) << "a cancelled file dialog ends without a message";
}

// The user sees the failure in a box, and the exception still reaches the caller.
TEST_F(DiagnosticImport, DialogFormShowsEveryFailureInTheErrorBoxAndStillFails) {
  LogCapture log;
  FakeHost host;
  // The script's output becomes the message once the line break at its end is trimmed.
  host.answer(1, "Add-Type : Could not load System.Windows.Forms\r\n");
  buttons_ = {platform::answer_yes};
  std::string message = failure([&] { dialog_import(host); });
  EXPECT_EQ(message, "Add-Type : Could not load System.Windows.Forms");
  // The notice about inspecting the file is absent because no file was chosen: the boxes are the
  // question and the error.
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].text,
            "Tarnbeck could not import the repair utility.\n\nAdd-Type : Could not load System.Windows.Forms\n\n"
            "More detail is recorded in C:\\Tarnbeck\\logs\\tarnbeck.log.");
  EXPECT_EQ(shown_[1].style, unsigned(platform::message_error));
  EXPECT_NE(log.text().find("Diagnostic importer opened (graphical=true, path=)"), std::string::npos);

  shown_.clear();
  FakeHost silent;
  // Output of blanks alone explains nothing, so a fixed message replaces it.
  silent.answer(5, "  \n");
  buttons_ = {platform::answer_yes};
  EXPECT_EQ(failure([&] { dialog_import(silent); }), "The Windows file picker could not be opened");
}

// The word on the first line decides mounted_here, and the drive line decides the root. "f:" gains
// its backslash but keeps its lower case, and "noise" after the drive line is passed over.
TEST(DiagnosticMountOutput, DriveLetterAndWhoMountedIt) {
  const std::pair<std::string, std::pair<std::string, bool>> cases[] = {
      {"MOUNTED\r\nE:\\\r\n", {"E:\\", true}},
      {"EXISTING\nf:\n\n", {"f:\\", false}},
      {"MOUNTED\nG:\\\nnoise\n", {"G:\\", true}},
  };
  for (const auto& [output, expected] : cases) {
    MountedIso mounted = parse_diagnostic_mount_output(output);
    EXPECT_EQ(path_text(mounted.root), expected.first) << output;
    EXPECT_EQ(mounted.mounted_here, expected.second) << output;
  }
  // Refused are empty output, a status without a drive, a path that goes on after the drive, and
  // two letters before the colon.
  for (const char* output : {"", "MOUNTED\n", "MOUNTED\nE:\\sources\n", "MOUNTED\nEF:\n"}) {
    try {
      parse_diagnostic_mount_output(output);
      ADD_FAILURE() << output;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "The ISO mounted, but no drive letter was returned");
    }
  }
}

// A failing script is reported with its trimmed output, or with a fixed text when it printed
// nothing.
TEST(DiagnosticMount, ScriptFailuresAndOtherHosts) {
  const std::pair<std::pair<int, std::string>, std::string> cases[] = {
      {{1, " Mount-DiskImage : The file is corrupt.\n"}, "Mount-DiskImage : The file is corrupt."},
      {{1, ""}, "Windows could not mount the ISO"},
  };
  for (const auto& [answer, message] : cases) {
    FakeHost host;
    host.answer(answer.first, answer.second);
    try {
      mount_diagnostic_iso(host, "x.iso");
      ADD_FAILURE();
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  FakeHost linux_host(false);
  try {
    mount_diagnostic_iso(linux_host, "x.iso");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "WinPE ISO importing must be run on the Windows Tarnbeck server");
  }
  // Unlike mounting, detaching on a host other than Windows does nothing and does not throw. The
  // empty run list below covers both calls.
  dismount_diagnostic_iso(linux_host, "x.iso");
  EXPECT_TRUE(linux_host.runs().empty());
}

#ifndef _WIN32
// Windows returns the ISO's drive as "E:\"; on this host that names a folder of the working folder.
class MountedDiagnosticIso : public DiagnosticImport {
 protected:
  // The old working folder is saved before the change. From then on the relative name "E:\"
  // resolves inside the temporary root, where the tests write the ISO's contents.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    dir_.write("isos/Rescue_Kit.iso", "iso bytes");
  }
  // Runs before the fixture's members are destroyed, so the process has left the temporary folder
  // before dir_ goes away.
  void TearDown() override { fs::current_path(previous_); }

  std::string mount() const { return script("Mount-WindowsIso.ps1") + " -ImagePath " + source("isos/Rescue_Kit.iso"); }
  std::string dismount() const {
    return script("Dismount-WindowsIso.ps1") + " -ImagePath " + source("isos/Rescue_Kit.iso");
  }

  fs::path previous_;
};

// Imports an ISO that lacks bootx64.efi, repairs the entry once the ISO has one, and finally
// checks that a complete entry starts no process.
TEST_F(MountedDiagnosticIso, WinpeImageAndSupportFilesInAnyLetterCase) {
  // The backslash is part of the folder name here. The upper and lower case names differ from the
  // usual spelling, so a lookup by exact name is not enough on a case-sensitive file system.
  dir_.write("E:\\/SOURCES/BOOT.WIM", "winpe");
  dir_.write("E:\\/boot/bcd", "bcd");
  dir_.write("E:\\/Boot/BOOT.SDI", "sdi");
  FakeHost host;
  // The WinPE image's architecture comes from the edition script, as Windows reads the image.
  host.answer(0, "MOUNTED\r\nE:\\\r\n")
      .answer(0)
      .answer(0)
      .answer(0, R"({"index":1,"name":"WinPE","architecture":"ARM64"})");
  EXPECT_EQ(import_single_diagnostic(settings_, host, dir_.path() / "isos/Rescue_Kit.iso", std::nullopt, out_),
            "rescue-kit");
  // Without a bootx64.efi beside it, wimboot starts the boot manager inside the WIM: it is copied out.
  const std::string copy_out = "data/mount/boot-manager-" + std::to_string(platform::current_process_id());
  // The four answers above are used in this order. The ISO is detached as soon as its files are
  // copied, and both later scripts work on the copied boot.wim.
  EXPECT_EQ(host.command_lines(),
            (std::vector<std::string>{mount(), dismount(),
                                      script("Copy-WimBootManager.ps1") + " -ImagePath " +
                                          source("data/http/images/rescue-kit/boot.wim") + " -Index 1 -Destination " +
                                          source(copy_out + "-files") + " -MountPath " + source(copy_out),
                                      script("Get-WindowsEditions.ps1") + " -ImagePath " +
                                          path_text(dir_.path() / "data/http/images/rescue-kit/boot.wim")}));
  JsonObject image = image_json("rescue-kit");
  EXPECT_EQ(keys(image),
            (std::vector<std::string>{"name", "description", "enabled", "type", "category", "source_file",
                                      "source_kind", "boot_support_files", "secure_boot", "architecture"}));
  // The script reports ARM64, and the entry stores it in lower case.
  EXPECT_EQ(image["architecture"], "arm64");
  EXPECT_EQ(image["description"], "WinPE repair environment imported from Rescue_Kit.iso");
  EXPECT_EQ(image["type"], "diagnostic_wim");
  EXPECT_EQ(image["source_kind"], "iso");
  // The list holds the names in the image folder, not the ISO's spellings bcd and BOOT.SDI.
  EXPECT_EQ(image["boot_support_files"], JsonObject::parse(R"(["BCD", "boot.sdi"])"));
  EXPECT_EQ(dir_.read("data/http/images/rescue-kit/boot.wim"), "winpe");
  EXPECT_EQ(dir_.read("data/http/images/rescue-kit/BCD"), "bcd");
  EXPECT_EQ(dir_.read("data/http/images/rescue-kit/boot.sdi"), "sdi");
  EXPECT_EQ(out_.str(),
            "Checking the Secure Boot signatures of the boot manager in boot.wim...\n"
            "Imported 'Rescue Kit' as 'rescue-kit'.\n");

  // At the next start the repair takes bootx64.efi from the ISO, which now carries one.
  dir_.write("E:\\/efi/microsoft/boot/bootmgfw.efi", "efi");
  fs::remove(dir_.path() / "data/http/images/rescue-kit/BCD");
  LogCapture log;
  FakeHost next_start;
  // The ISO counts as attached by someone else, so only the mount command may run. The answer also
  // lacks the backslash after the drive.
  next_start.answer(0, "EXISTING\nE:\n");
  repair_existing_diagnostic_iso_support(settings_, next_start);
  EXPECT_EQ(next_start.command_lines(), (std::vector<std::string>{mount()})) << "an ISO attached before stays attached";
  image = image_json("rescue-kit");
  EXPECT_EQ(image["boot_support_files"], JsonObject::parse(R"(["BCD", "boot.sdi", "bootx64.efi"])"));
  EXPECT_TRUE(image["boot_support_repaired"].is_string());
  EXPECT_EQ(dir_.read("data/http/images/rescue-kit/bootx64.efi"), "efi");
  EXPECT_EQ(image["secure_boot"]["files"][0]["file"], "bootx64.efi") << "the injected boot manager is checked";
  EXPECT_NE(log.text().find("[INFO] Repaired diagnostic boot support for " +
                            path_text(dir_.path() / "data/http/images/rescue-kit") + ": BCD, boot.sdi, bootx64.efi"),
            std::string::npos)
      << log.text();

  FakeHost complete;
  repair_existing_diagnostic_iso_support(settings_, complete);
  EXPECT_TRUE(complete.runs().empty()) << "an entry with all three files is left alone";
}

// Refusing an ISO must still detach it and must leave no image folder.
TEST_F(MountedDiagnosticIso, InstallationMediaAndIsosWithoutWinpeAreRefusedAndDetached) {
  struct Case {
    std::vector<std::string> files;
    std::string message;
  };
  const Case cases[] = {
      {{"setup.exe", "sources/boot.wim", "sources/install.esd"},
       "This is Windows installation media. Use Import Windows media instead of Add diagnostic tool."},
      {{"x/install.wim", "isolinux/isolinux.bin"},
       "This ISO is not a supported WinPE repair ISO. Linux, DOS, and some manufacturer ISOs need a tool-specific "
       "boot recipe."},
  };
  for (const Case& c : cases) {
    // The drive folder is emptied for each case, otherwise the boot.wim of the first would turn up
    // in the second.
    fs::remove_all(dir_.path() / "E:\\");
    for (const auto& file : c.files) dir_.write("E:\\/" + file, "x");
    FakeHost host;
    host.answer(0, "MOUNTED\nE:\\\n").answer(0);
    EXPECT_EQ(
        failure([&] { import_single_diagnostic(settings_, host, dir_.path() / "isos/Rescue_Kit.iso", "Kit", out_); }),
        c.message);
    EXPECT_EQ(host.command_lines(), (std::vector<std::string>{mount(), dismount()}));
    EXPECT_TRUE(images().empty());
  }
}

// One entry comes from a WIM, one names an ISO that no longer exists, and one has an ISO that
// fails to mount. The repair must get through all three without throwing.
TEST_F(MountedDiagnosticIso, RepairSkipsOtherEntriesAndLogsWhatItCannotDo) {
  dir_.write("data/http/images/plain/image.json", R"({"type": "diagnostic_wim", "source_kind": "wim"})");
  // Type and source kind are written in another letter case here, and the entry must still be
  // recognised, as its warning shows.
  dir_.write("data/http/images/gone/image.json",
             R"({"type": "Diagnostic_WIM", "source_kind": "ISO", "source_file": ")" + source("isos/gone.iso") + "\"}");
  dir_.write(
      "data/http/images/broken/image.json",
      R"({"type": "diagnostic_wim", "source_kind": "iso", "source_file": ")" + source("isos/Rescue_Kit.iso") + "\"}");
  LogCapture log;
  FakeHost host;
  host.answer(1, "");
  repair_existing_diagnostic_iso_support(settings_, host);
  // Only the entry whose ISO exists reaches the mount script. The single queued answer is
  // therefore enough, whatever order the folders are visited in.
  EXPECT_EQ(host.command_lines(), (std::vector<std::string>{mount()}));
  EXPECT_NE(log.text().find("[WARNING] Cannot repair diagnostic boot support for " +
                            path_text(dir_.path() / "data/http/images/gone") + ": source ISO is unavailable"),
            std::string::npos);
  EXPECT_NE(log.text().find("[WARNING] Could not repair diagnostic boot support for " +
                            path_text(dir_.path() / "data/http/images/broken") + ": Windows could not mount the ISO"),
            std::string::npos)
      << log.text();
}
#endif

}  // namespace
}  // namespace tarnbeck
