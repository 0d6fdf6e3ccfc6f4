/*
 * Plays scripted console answers through create_app_bundle and reads the result back with the
 * library's own bundle lookup, so writer and reader are checked against each other. The tests
 * cover a full dialogue with refused paths and a repeated installer, two bundles of the same name,
 * and failures at different stages. The scripts depend on the exact order of the questions; a new
 * prompt shifts each answer after it.
 */
#include "deploy/app_bundle_wizard.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "base/files.h"
#include "base/paths.h"
#include "library/app_bundle.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

// The streams are declared before the dialogue because members are built in declaration order and
// the dialogue is constructed from them.
struct Answers {
  std::istringstream in;
  std::ostringstream out;
  ConsoleDialogue dialogue{in, out};
  explicit Answers(const std::string& answers) : in(answers) {}
};

TEST(CreateAppBundle, CopiesEachInstallerWithItsDigestAndRefusesUnusablePaths) {
  TempAppDir dir;
  dir.write("src/Setup.MSI", "msi bytes");
  dir.write("src/tool.exe", "exe bytes");
  dir.write("src/archive.zip", "zip");
  const std::string src = path_text(dir.path() / "src");
  // An installer takes four answers: path, arguments, display name, and whether another follows.
  // Refused paths take only one, since the wizard asks for the path again at once.
  Answers run(
      "Office tools\n"          // description
      "\n"                      // blank before any installer
      + src + "\n"              // a folder
      + src + "/archive.zip\n"  // not an installer
      + "\"" + src +
      "/Setup.MSI\"\n\n\n"  // quoted path, default arguments, default name
      "yes\n" +
      src + "/Setup.MSI\n/quiet\nSetup again\nY\n" + src + "/tool.exe\n\nTool\nn\n");
  // The spaces around the name test the trimming; both the closing message and the folder name
  // must come out without them.
  create_app_bundle(default_config(), std::string("  Workshop Essentials "), run.dialogue, 0);

  const std::string out = run.out.str();
  EXPECT_NE(out.find("Add at least one installer.\n"), std::string::npos);
  const std::string refusal = "That must be an existing .exe or .msi file.\n";
  // The first and last occurrence differ only when the refusal was printed at least twice.
  EXPECT_NE(out.find(refusal), out.rfind(refusal));  // the folder and the .zip file
  EXPECT_NE(out.find("Silent arguments [/qn /norestart]: "), std::string::npos);
  EXPECT_NE(out.find("Silent arguments supplied by the software vendor: "), std::string::npos);
  EXPECT_NE(out.find("Copying Setup.MSI...\n"), std::string::npos);
  EXPECT_NE(out.find("Created application bundle 'Workshop Essentials' with 3 installer(s).\n"
                     "Create or recreate a Windows deployment profile to attach this bundle.\n"),
            std::string::npos);

  // The lookup uses the folder name made from the bundle name, in lower case with a hyphen for the
  // space.
  auto bundle = find_app_bundle(default_config(), "workshop-essentials");
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->description, "Office tools");
  ASSERT_EQ(bundle->installers.size(), 3u);
  const struct {
    const char* name;
    const char* file;
    // Setup.MSI was added twice, so the second copy is stored as Setup-2.MSI. The answer /quiet
    // replaces the default arguments for that entry alone.
    const char* arguments;
  } expected[] = {
      {"Setup", "Setup.MSI", "/qn /norestart"}, {"Setup again", "Setup-2.MSI", "/quiet"}, {"Tool", "tool.exe", ""}};
  for (std::size_t i = 0; i < 3; ++i) {
    const JsonObject& entry = bundle->installers[i];
    EXPECT_EQ(entry["name"], expected[i].name);
    EXPECT_EQ(entry["file"], expected[i].file);
    EXPECT_EQ(entry["arguments"], expected[i].arguments);
    auto stored = bundle->folder / expected[i].file;
    EXPECT_EQ(entry["sha256"], file_sha256(stored));
    EXPECT_EQ(entry["size_bytes"], std::filesystem::file_size(stored));
  }
  // Both entries are copies of the same source, so renaming the second must not affect its digest.
  EXPECT_EQ(bundle->installers[0]["sha256"], bundle->installers[1]["sha256"]);
  JsonObject manifest = load_json_object(bundle->folder / "bundle.json");
  std::vector<std::string> members;
  // Compares the members as a sequence, so the order in which the manifest is written matters as
  // well as the names.
  for (auto& [key, value] : manifest.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"schema", "name", "description", "created", "installers"}));
  EXPECT_EQ(manifest["schema"], "halcrest.tarnbeck.app-bundle.v1");
}

TEST(CreateAppBundle, SecondBundleOfTheSameNameGetsTheSuffix) {
  TempAppDir dir;
  dir.write("a.exe", "a");
  for (int i = 0; i < 2; ++i) {
    // The answers are a blank description, the path, then blanks for the arguments, the display
    // name and the offer of another installer, which declines it.
    Answers run("\n" + path_text(dir.path() / "a.exe") + "\n\n\n\n");
    create_app_bundle(default_config(), std::string("Tools"), run.dialogue, 0);
  }
  auto bundles = scan_app_bundles(default_config());
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(bundles[0].bundle_id, "tools");
  EXPECT_EQ(bundles[1].bundle_id, "tools-2");
}

TEST(CreateAppBundle, FailuresLeaveNoBundleFolder) {
  TempAppDir dir;
  dir.write("a.exe", "a");
  const std::string installer = path_text(dir.path() / "a.exe");
  // The cases stop at three stages: before a folder exists, with an empty folder, and after an
  // installer was copied. In the last one the input runs out at the display name, so the cleanup
  // has a file to remove too.
  const struct {
    const char* what;
    std::optional<std::string> name;
    std::string answers;
    const char* message;
  } cases[] = {
      {"a blank name", std::nullopt, "   \n", "Application bundle name is required"},
      {"input ends at the first path", std::string("Tools"), "\n", "No answer: the input ended"},
      {"input ends after a copy", std::string("Tools"), "\n" + installer + "\n\n", "No answer: the input ended"},
  };
  for (const auto& c : cases) {
    Answers run(c.answers);
    try {
      create_app_bundle(default_config(), c.name, run.dialogue, 0);
      // Reached only if no exception came; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
    // The packages folder itself may be missing, because a blank name is refused before it is
    // created. Where it exists it must be empty.
    EXPECT_TRUE(!std::filesystem::exists(dir.path() / "data/http/packages") ||
                std::filesystem::is_empty(dir.path() / "data/http/packages"))
        << c.what;
  }
}

}  // namespace
}  // namespace tarnbeck
