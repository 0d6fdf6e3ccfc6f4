/*
 * Tests the folder scan, its registry and the watcher in a temporary app folder. A fake host
 * answers program runs from a queue, which each test fills in the order in which the import runs
 * them, so a changed order of import steps means changing these queues too. The time passed to a
 * scan decides whether the freshly written ISOs count as settled or as still arriving. The watcher
 * test uses the real host and the captured log instead.
 */
#include "media/iso_inbox.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/json_files.h"
#include "base/text.h"
#include "platform/file_change_time.h"
#include "test_support/fake_host.h"
#include "test_support/log_capture.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempAppDir;

class IsoInbox : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.set(Setting::smb_password, "kept");
    // These three files are what the import finds as the mounted ISO, since the fake mount answer
    // names this folder.
    dir_.write("drive/setup.exe", "MZ");
    dir_.write("drive/sources/boot.wim", "boot");
    dir_.write("drive/sources/install.wim", "install");
    // The mixed case checks that both the extension and the order ignore it. The text file and the
    // ISO in the subfolder must never be imported.
    dir_.write("inbox/B.ISO", "b");
    dir_.write("inbox/a.iso", "a");
    dir_.write("inbox/notes.txt", "x");
    dir_.write("inbox/sub/c.iso", "c");
  }
  // One good import through a mounted drive: mount, share, dismount, editions, boot managers.
  void answer_import(FakeHost& host) {
    host.answer(0, "MOUNTED\n" + path_text(dir_.path() / "drive") + "\n").answer(0).answer(0).answer(0, "[]").answer(0);
  }
  // A scan a minute after the files were written, when none is still being copied.
  std::pair<int, int> scan(FakeHost& host, bool quiet = false,
                           std::chrono::system_clock::time_point now = std::chrono::system_clock::now() +
                                                                       std::chrono::minutes(1)) {
    std::istringstream in;
    return import_iso_folder(settings_, host, path_text(dir_.path() / "inbox"), quiet, in, out_, now);
  }

  // The path as messages show it, with the platform's own separators, so that the comparisons also
  // hold on Windows.
  std::string native(const std::string& relative) const {
    return path_text((dir_.path() / utf8_path(relative)).make_preferred());
  }
  TempAppDir dir_;
  Settings settings_ = default_config();
  std::ostringstream out_;
};

TEST_F(IsoInbox, ImportsEachNewIsoOnceAndAgainWhenItChanges) {
  testing::LogCapture log;
  FakeHost host;
  answer_import(host);
  // Queued second because a.iso sorts before B.ISO: the first five answers serve a.iso, and these
  // two serve the mount and dismount of B.ISO.
  host.answer(0, "MOUNTED\n" + path_text(dir_.path() / "nowhere") + "\n").answer(0);  // B.ISO fails validation
  // A failed ISO is neither imported nor skipped, so B.ISO shows in neither number.
  EXPECT_EQ(scan(host), (std::pair<int, int>{1, 0}));
  EXPECT_NE(out_.str().find("FAILED: B.ISO: Windows media folder was not found: "), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("ISO scan complete: 1 imported, 0 already imported.\n"), std::string::npos);
  EXPECT_TRUE(log.contains("Automatically imported ISO a.iso as a"));
  EXPECT_TRUE(log.contains("Automatic ISO import failed for " + native("inbox/B.ISO")));

  JsonObject registry = load_json_object(dir_.path() / "data/import-registry.json");
  ASSERT_EQ(registry["sources"].size(), 1u);
  const std::string key = source_fingerprint(dir_.path() / "inbox/a.iso");
  EXPECT_EQ(key.substr(0, key.find('|')), to_lower_ascii(native("inbox/a.iso")));
  EXPECT_EQ(registry["sources"][key]["media_id"], "a");
  EXPECT_TRUE(already_auto_imported(key));

  // The failing ISO is tried at every scan; the imported one is skipped until it changes.
  FakeHost again;
  // Two answers are enough, for B.ISO alone: the registered a.iso must not reach the host.
  again.answer(0, "MOUNTED\n" + path_text(dir_.path() / "nowhere") + "\n").answer(0);
  out_.str("");
  EXPECT_EQ(scan(again, true), (std::pair<int, int>{0, 1}));
  // These lines come from the import itself. Quiet silences only the scan's own lines, such as
  // "FAILED" and the closing count.
  EXPECT_EQ(out_.str(), "Mounting B.ISO...\nDismounting B.ISO...\n") << "a quiet scan prints no lines of its own";

  auto file = dir_.path() / "inbox/a.iso";
  // The size stays the same, so only the modification time in the fingerprint changes. Five
  // seconds still leave the file old enough for a scan set one minute ahead.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_FALSE(already_auto_imported(source_fingerprint(file)));
  // Without B.ISO the queue needs answers for a.iso only.
  fs::remove(dir_.path() / "inbox/B.ISO");
  FakeHost touched;
  answer_import(touched);
  EXPECT_EQ(scan(touched, true), (std::pair<int, int>{1, 0}));
  // The first import already holds the name "a", so the changed ISO arrives beside it under a new
  // one.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "data/windows/a-2"));
}

TEST_F(IsoInbox, AnIsoStillArrivingWaitsForALaterScanAndCountsAsNeither) {
  fs::remove(dir_.path() / "inbox/B.ISO");
  FakeHost host;
  // With the real present as its time, the scan finds a.iso only moments old, under the 10-second
  // limit.
  EXPECT_EQ(scan(host, false, std::chrono::system_clock::now()), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(out_.str(), "Still being copied: a.iso\nISO scan complete: 0 imported, 0 already imported.\n");
  // The age is checked before anything is mounted, so no program may have run.
  EXPECT_TRUE(host.runs().empty());
  out_.str("");
  EXPECT_EQ(scan(host, true, std::chrono::system_clock::now()), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(out_.str(), "") << "the worker's quiet scan lists nothing";
  EXPECT_FALSE(fs::exists(dir_.path() / "data/import-registry.json"));

  // Reading the file's own change time makes the ages exact: 9 seconds is below the limit of 10,
  // 11 is above it, and a minute ahead lies outside the range on the other side.
  const auto written = *platform::file_change_time(dir_.path() / "inbox/a.iso");
  EXPECT_TRUE(still_being_copied(dir_.path() / "inbox/a.iso", written + std::chrono::seconds(9)));
  EXPECT_FALSE(still_being_copied(dir_.path() / "inbox/a.iso", written + std::chrono::seconds(11)));
  EXPECT_FALSE(still_being_copied(dir_.path() / "inbox/a.iso", written - std::chrono::minutes(1)));
}

TEST_F(IsoInbox, AnIsoRemovedDuringTheScanFailsAloneAndOneRemovedAfterItsImportCountsAsImported) {
  testing::LogCapture log;
  dir_.write("inbox/c.iso", "c");
  const fs::path a = dir_.path() / "inbox/a.iso";
  const fs::path b = dir_.path() / "inbox/B.ISO";
  // Taken now, because the file no longer exists when the registry is checked at the end.
  const std::string a_fingerprint = source_fingerprint(a);
  FakeHost host;
  // a.iso: B.ISO vanishes while it mounts, and a.iso itself once its editions are read.
  host.answer_with([&](const platform::ProcessRequest&) {
    // B.ISO is already in the scan's list, so it is still visited. Its unreadable change time does
    // not count as being copied, and taking its fingerprint then throws, which gives the "FAILED"
    // line.
    fs::remove(b);
    return platform::ProcessResult{0, "MOUNTED\n" + path_text(dir_.path() / "drive") + "\n"};
  });
  host.answer(0).answer(0).answer_with([&](const platform::ProcessRequest&) {
    // The scan took the fingerprint before the import, and recording it needs only the path's
    // text, so the missing file does no harm.
    fs::remove(a);
    return platform::ProcessResult{0, "[]"};
  });
  host.answer(0);       // a.iso's boot managers
  // B.ISO fails before it runs a program, so the answers for c.iso directly follow those for
  // a.iso.
  answer_import(host);  // c.iso
  EXPECT_EQ(scan(host), (std::pair<int, int>{2, 0}));
  EXPECT_NE(out_.str().find("FAILED: B.ISO: "), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("ISO scan complete: 2 imported, 0 already imported.\n"), std::string::npos);
  EXPECT_TRUE(log.contains("Automatically imported ISO a.iso as a"));
  EXPECT_TRUE(log.contains("Automatically imported ISO c.iso as c"));
  EXPECT_TRUE(already_auto_imported(a_fingerprint));
}

TEST_F(IsoInbox, UnreadableRegistryCountsAsEmptyAndAMissingFolderFails) {
  dir_.write("data/import-registry.json", "{not json");
  fs::remove(dir_.path() / "inbox/B.ISO");
  FakeHost host;
  answer_import(host);
  EXPECT_EQ(scan(host, true), (std::pair<int, int>{1, 0}));
  // The import replaced the unreadable text with a valid registry.
  EXPECT_TRUE(load_json_object(dir_.path() / "data/import-registry.json")["sources"].is_object());

  // The spaces and quotes around the path must be taken off the typed answer. Passing no folder
  // below is what makes the scan ask for one.
  std::istringstream in("  \"" + path_text(dir_.path() / "absent") + "\"\n");
  try {
    import_iso_folder(settings_, host, std::nullopt, false, in, out_);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "ISO folder was not found: " + native("absent"));
  }
}

TEST_F(IsoInbox, WatcherIntervalIsAtLeastFifteenSecondsAndItEndsOnStop) {
  // The case of 15 must stay last: settings_ keeps that value after the loop, and the log line
  // awaited below names 15 seconds.
  const std::pair<long long, long long> cases[] = {{5, 15}, {60, 60}, {15, 15}};
  for (const auto& [configured, expected] : cases) {
    settings_.set(Setting::iso_scan_interval_seconds, configured);
    IsoInboxWatcher watcher(settings_, platform::real_host(), std::make_shared<Signal>());
    EXPECT_EQ(watcher.interval().count(), expected);
  }
  testing::LogCapture log;
  auto stop = std::make_shared<Signal>();
  // Shared ownership is needed here because this watcher is started; those in the loop only report
  // their interval.
  auto watcher = std::make_shared<IsoInboxWatcher>(settings_, platform::real_host(), stop);
  watcher->start();
  // The worker logs this line after it has created the folder, so waiting for it makes the next
  // check independent of thread timing.
  ASSERT_TRUE(log.wait_for("Automatic ISO inbox: " + native("data/iso-inbox") + " (scan every 15 seconds)"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "data/iso-inbox"));
  // This normally falls within the 3-second wait before the first scan, so the worker ends without
  // scanning through the real host.
  watcher->stop();
}

}  // namespace
}  // namespace tarnbeck
