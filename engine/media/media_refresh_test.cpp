/*
 * Tests two operations in a temporary app folder: the refresh of Windows media editions, fed by
 * scripted host answers, and the import of a WIM, fed by typed answers in a string stream. Both
 * compare the printed text in full and read back what was stored. The host's answers are matched
 * to runs by their order, so the refresh test depends on the order in which images are visited.
 */
#include "media/media_refresh.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/json_files.h"
#include "media/wim_import.h"
#include "test_support/fake_host.h"
#include "test_support/log_capture.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::FakeHost;
using testing::TempAppDir;

TEST(RefreshMediaMetadata, StoresOnlyNewNonEmptyListsAndCountsTheRest) {
  TempAppDir dir;
  testing::LogCapture log;
  // Holds all six keys, with empty strings for what the host does not report. The host's answer
  // for a-same has just three keys, so the lists are equal only if the missing ones are filled in
  // as empty strings.
  const std::string stored =
      R"([{"index": 1, "name": "Home", "description": "", "architecture": "x64", "version": "", "edition_id": ""}])";
  auto add = [&](const std::string& id, const std::string& json) {
    dir.write("data/http/images/" + id + "/boot.wim", "x");
    dir.write("data/http/images/" + id + "/image.json", json);
    dir.write("data/windows/" + id + "/sources/install.wim", "x");
    dir.write("data/windows/" + id + "/tarnbeck-media.json", R"({"id": ")" + id + R"("})");
  };
  // Only a, b and c reach the host for editions: d has another type, e's media_id would leave the
  // media root, and f's media folder does not exist.
  add("a-same", R"({"name": "Same", "type": "windows_media", "editions": )" + stored + "}");
  add("b-new", R"({"name": "New", "type": "windows_media", "editions": []})");
  add("c-empty", R"({"type": "windows_media"})");
  add("d-wim", R"({"type": "wim"})");
  add("e-escape", R"({"type": "windows_media", "media_id": "../a-same"})");
  add("f-elsewhere", R"({"type": "windows_media", "media_id": "gone"})");
  const std::string b_record = dir.read("data/windows/b-new/tarnbeck-media.json");

  FakeHost host;
  // One answer each for a-same, b-new and c-empty: a single object instead of an array, a list of
  // two, and a failed run without output.
  host.answer(0, R"({"index":1,"name":"Home","architecture":"x64"})")
      .answer(0, R"([{"index":1,"name":"Home"},{"index":2,"name":"Pro"}])")
      .answer(1, "");
  // After the editions, the boot managers of each image's boot.wim ("x" here: nothing comes back).
  for (int image = 0; image < 6; ++image) host.answer(0);
  std::ostringstream out;
  EXPECT_EQ(refresh_media_metadata(default_config(), host, false, out), (std::pair<int, int>{1, 2}));
  const std::string checking = "Checking the Secure Boot signatures of the boot manager in boot.wim...\n";
  EXPECT_EQ(out.str(), "Secure Boot: Same\n" + checking + "Secure Boot: New\n" + checking + "Secure Boot: C Empty\n" +
                           checking + "Secure Boot: D Wim\n" + checking + "Secure Boot: E Escape\n" + checking +
                           "Secure Boot: F Elsewhere\n" + checking +
                           "Windows media refresh complete: 1 updated, 2 unchanged.\n");
  // Three edition reads, then one boot manager run for each of the six images, including those the
  // edition pass skipped.
  EXPECT_EQ(host.runs().size(), 3u + 6u);
  EXPECT_EQ(load_json_object(dir.path() / "data/http/images/d-wim/image.json")["secure_boot"]["files"],
            JsonObject::array())
      << "every image is checked, and one whose WIM holds no boot manager records none";

  JsonObject image = load_json_object(dir.path() / "data/http/images/b-new/image.json");
  EXPECT_EQ(image["editions"].size(), 2u);
  EXPECT_EQ(image["category"], "windows");
  EXPECT_EQ(image["driver_packs"], JsonObject::array());
  EXPECT_EQ(load_json_object(dir.path() / "data/windows/b-new/tarnbeck-media.json")["editions"], image["editions"]);
  EXPECT_NE(dir.read("data/windows/b-new/tarnbeck-media.json"), b_record);
  EXPECT_EQ(load_json_object(dir.path() / "data/http/images/c-empty/image.json")["editions"], nullptr)
      << "an empty edition list is not stored";
  EXPECT_TRUE(log.contains("Detected 2 Windows editions for New"));

  std::ostringstream quiet;
  // Without the media root the refresh returns at once, so it needs no further host answers.
  std::filesystem::remove_all(dir.path() / "data/windows");
  EXPECT_EQ(refresh_media_metadata(default_config(), host, true, quiet), (std::pair<int, int>{0, 0}));
  EXPECT_EQ(quiet.str(), "");
}

class ImportWim : public ::testing::Test {
 protected:
  // A path or name given as nullopt is asked for on the input stream, so answers must hold a line
  // for each one omitted.
  std::string run(const std::optional<std::string>& path, const std::optional<std::string>& name,
                  const std::string& answers = "") {
    std::istringstream in(answers);
    return import_wim(default_config(), path, name, in, out_);
  }
  std::string native(const std::string& relative) const {
    return path_text((dir_.path() / utf8_path(relative)).make_preferred());
  }
  TempAppDir dir_;
  std::ostringstream out_;
};

TEST_F(ImportWim, CopiesUnderTheNextFreeSlugAndRewritesAnEntryThatIsItsOwnSource) {
  dir_.write("pe/WinPE 10/boot.wim", "pe image");
  dir_.write("data/http/images/winpe-10/boot.wim", "another image");
  const std::string source = native("pe/WinPE 10/boot.wim");
  // The first line is the path, whose quotes are stripped; the blank second line accepts the
  // parent folder's name, "WinPE 10". Its slug winpe-10 is taken, so the import becomes
  // winpe-10-2, while the menu name gets no suffix.
  EXPECT_EQ(run(std::nullopt, std::nullopt, "\"" + source + "\"\n\n"), "winpe-10-2");
  EXPECT_EQ(dir_.read("data/http/images/winpe-10-2/boot.wim"), "pe image");
  EXPECT_EQ(dir_.read("data/http/images/winpe-10-2/image.json"),
            "{\n  \"name\": \"WinPE 10\",\n  \"description\": \"Imported WinPE / Windows boot image\",\n"
            "  \"enabled\": true,\n  \"type\": \"wim\"\n}\n");
  EXPECT_EQ(out_.str(), "Path to boot.wim: Menu name (for example Windows 11 Setup): Copying " + source + " to " +
                            native("data/http/images/winpe-10-2/boot.wim") +
                            " ...\nImported as 'winpe-10-2'. Restart is not required; refresh the PXE menu.\n");

  // Drops the first import's text, since the runs of one test share out_.
  out_.str("");
  const std::string own = native("data/http/images/winpe-10/boot.wim");
  // The source already is the boot.wim in the slug's own folder, so the ID is reused instead of
  // moving on to "-3", and no "Copying" text is printed.
  EXPECT_EQ(run(own, "WinPE 10"), "winpe-10");
  EXPECT_EQ(out_.str(), "Imported as 'winpe-10'. Restart is not required; refresh the PXE menu.\n");
  EXPECT_EQ(dir_.read("data/http/images/winpe-10/boot.wim"), "another image");

  try {
    run(native("missing.wim"), "x");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "boot.wim was not found: " + native("missing.wim"));
  }
}

}  // namespace
}  // namespace tarnbeck
