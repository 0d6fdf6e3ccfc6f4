/*
 * Tests how unattended-install profiles are created through the console dialogue and the Windows
 * dialog, then the write_profile step both share and the rules for computer names and passwords. A
 * wizard test lays out media and bundles in a temporary application folder, builds a Wizard around
 * a fake host and scripted answers, and calls run. What follows is read back from data/profiles,
 * the console text, the recorded message boxes and the host's recorded processes. The temporary
 * folder has to exist before the wizard runs, because the catalog and the new profiles are both
 * found through the paths in default_config().
 */
#include "deploy/profile_wizard.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "base/clock_text.h"
#include "base/paths.h"
#include "boot/answer_file.h"
#include "deploy/profile_window.h"
#include "library/install_profile.h"
#include "platform/dialogs.h"
#include "test_support/fake_host.h"
#include "test_support/golden_file.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::FakeHost;
using testing::read_golden;
using testing::TempAppDir;

// The clock peer returns this fixed value, so a profile.json made by a run can be compared as a
// whole; golden_record puts the matching local time into the expected text.
constexpr std::time_t created = 1767225600;  // stamped into profile.json as local time

// The folder name doubles as media_id, so id is also the --media value. Edition indexes 1 and 6
// differ from the list positions 1 and 2, so an answer of 6 proves that selection goes by index.
// With enabled false the entry is still written, and the dialog test expects it to be left out of
// the window's data.
void add_media(const TempAppDir& dir, const std::string& id, bool enabled = true) {
  dir.write("data/http/images/" + id + "/boot.wim", "wim");
  dir.write("data/http/images/" + id + "/image.json",
            R"({"name": "Windows 11 24H2", "enabled": )" + std::string(enabled ? "true" : "false") +
                R"(, "type": "windows_media", "media_id": ")" + id +
                R"(", "editions": [{"index": 1, "name": "Windows 11 Home"}, {"index": 6, "name": "Windows 11 Pro"}]})");
}

// The folder name essentials is the bundle ID that the window's data and selection use, and the
// single installer gives the count in "(1 installers)".
void add_bundle(const TempAppDir& dir) {
  dir.write("data/http/packages/essentials/bundle.json",
            R"({"name": "Workshop Essentials", "installers": [{"file": "a.exe"}]})");
}

// One recorded call of the message peer; Wizard::boxes keeps them in call order.
struct Box {
  std::string text;
  std::string title;
  unsigned style;
};

// One wizard run: the console answers, a host, and the boxes it showed.
struct Wizard {
  // Members are built in declaration order: the streams come first because dialogue is made from
  // them, and peers last because it refers to dialogue and its lambdas hold this. A moved Wizard
  // would still refer to the old object, so build it in place.
  std::istringstream in;
  std::ostringstream out;
  ConsoleDialogue dialogue{in, out};
  std::vector<Box> boxes;
  bool console_hidden = false;
  ProfileWizardPeers peers;

  Wizard(platform::Host& host, const std::string& answers)
      : in(answers),
        peers{host,
              dialogue,
              [](const std::optional<std::string>& wanted) {
                // The catalog is scanned when the run asks, so media added after the Wizard was
                // built still counts. Without a wanted ID the first image is returned and no
                // answer line is used up.
                for (auto& image : scan_images(default_config()))
                  if (!wanted || image.media_id == *wanted) return image;
                throw std::runtime_error("Windows media was not found: " + wanted.value_or(""));
              },
              [this](const std::string& text, const std::string& title, unsigned style) {
                boxes.push_back({text, title, style});
                return platform::answer_ok;
              },
              [this] { console_hidden = true; },
              [] { return created; }} {}

  void run(const ProfileFlags& flags) { create_unattended_profile(default_config(), flags, peers); }
};

// The golden profile.json files carry the creation time as 2026-01-01T00:00:00.
std::string golden_record(const char* name) {
  std::string text = read_golden(__FILE__, name);
  // replace throws out_of_range if the golden file lacks the stamp, since find then gives npos. 19
  // is the length of 2026-01-01T00:00:00, and formatting created as local time lets the comparison
  // hold in any time zone.
  return text.replace(text.find("2026-01-01T00:00:00"), 19, local_stamp(created, "%Y-%m-%dT%H:%M:%S"));
}

std::string profile_file(const TempAppDir& dir, const std::string& id, const std::string& file) {
  return dir.read("data/profiles/" + id + "/" + file);
}

// Four flags leave three questions, so the three blank lines answer job reference, computer name
// and report, the last taking its default of yes. No bundle question appears because this test
// adds no bundle.
TEST(CreateProfileConsole, FlagsOnly) {
  TempAppDir dir;
  add_media(dir, "win11");
  FakeHost host;
  Wizard wizard(host, "\n\n\n");
  wizard.run({"win11", "Shop PC", "guided", 6});
  EXPECT_EQ(profile_file(dir, "win11-shop-pc", "profile.json"), golden_record("profile_guided.json"));
  EXPECT_EQ(profile_file(dir, "win11-shop-pc", "autounattend.xml"), build_unattend_xml(default_config(), 6, "guided"));
  EXPECT_EQ(wizard.out.str(),
            "\nWindows editions:\n  1. Windows 11 Home\n  6. Windows 11 Pro\n"
            "Halcrest job/reference (optional): Windows computer name (optional, max 15 characters): "
            "Return a hardware and deployment report to Tarnbeck? [Y/n]: "
            "Created deployment profile 'Shop PC'.\n"
            "A hardware, Windows, activation and missing-driver report will return after first sign-in.\n"
            "Refresh the PXE menu; the profile appears inside its Windows installer submenu.\n");
  // No process is started: a given flag picks the console form even on a host that could show the
  // window.
  EXPECT_TRUE(host.runs().empty());

  // A second profile with the same name gets the suffix -2 instead of overwriting the first. It
  // needs a new Wizard because the first one's input is used up.
  Wizard again(host, "\n\n\n");
  again.run({"win11", "Shop PC", "guided", 6});
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "data/profiles/win11-shop-pc-2/profile.json"));
}

TEST(CreateProfileConsole, PromptsOnly) {
  TempAppDir dir;
  add_media(dir, "win11");
  add_bundle(dir);
  // A host that is not Windows gets the console form even without flags, while a default FakeHost
  // leads to the dialog.
  FakeHost linux_host(false);
  // In order: edition 6, mode 2, the confirmation phrase, a blank for the suggested name, job
  // reference, computer name, bundle 1, n for the report, a blank for RepairUser, and the
  // password. The spaces around JOB-7 check trimming. A line added or removed here shifts the
  // later answers to the wrong questions.
  Wizard wizard(linux_host, "6\n2\nERASE DISK 0\n\n JOB-7 \nbench-07\n1\nn\n\nKx7#pQ2!mZ9@aB4%cD8e\n");
  wizard.run({});
  const std::string id = "win11-windows-11-pro-clean-disk-0";
  EXPECT_EQ(profile_file(dir, id, "profile.json"), golden_record("profile_clean_disk0.json"));
  // The expected text sits in boot/testdata, so a change to the answer file's layout means
  // updating that golden file too.
  EXPECT_EQ(profile_file(dir, id, "autounattend.xml"),
            read_golden(__FILE__, "../../boot/testdata/unattend_clean_disk0.xml"));
  const std::string out = wizard.out.str();
  for (const char* part :
       {"Mode: [1] Guided (choose disk manually), [2] ERASE DISK 0 fully unattended: ",
        "Type ERASE DISK 0 to confirm this destructive profile: ", "Profile name [Windows 11 Pro - Clean Disk 0]: ",
        "\nApplication bundles:\n  0. None\n  1. Workshop Essentials (1 installers)\nApplication bundle [0]: ",
        "Local administrator name [RepairUser]: Local account password [generate a strong random password]: ",
        "Created deployment profile 'Windows 11 Pro - Clean Disk 0'.\nHalcrest reference: JOB-7\n"
        "Application bundle: Workshop Essentials\nWARNING: This profile automatically erases Disk 0.\n"
        "Local administrator: RepairUser\nPassword: Kx7#pQ2!mZ9@aB4%cD8e\n"
        "The password is stored in the local answer file. Protect the Tarnbeck folder.\n"})
    EXPECT_NE(out.find(part), std::string::npos) << part;
}

// In the console form a refusal leaves run as a runtime_error whose text is the message for the
// user. The cases share one folder, so a profile left by one of them would show up in the checks
// after the loop.
TEST(CreateProfileConsole, RefusalsCreateNothing) {
  TempAppDir dir;
  add_media(dir, "win11");
  FakeHost host;
  // A bad edition flag needs no answers, while the computer-name cases need blanks for job
  // reference and report around the name. The lower-case erase disk 0 shows that the phrase is
  // matched with case. The last case answers just the job reference, so the computer-name question
  // meets the end of input.
  const struct {
    const char* what;
    ProfileFlags flags;
    std::string answers;
    const char* message;
  } cases[] = {
      {"an edition not in the list",
       {"win11", "X", "guided", 9},
       "",
       "That edition index is not available in this installer"},
      {"an edition that is not a number",
       {"win11", "X", "guided", std::nullopt},
       "six\n",
       "Enter a whole edition index"},
      {"an unknown mode", {"win11", "X", std::nullopt, 6}, "3\n", "Select guided or clean Disk 0 mode"},
      {"an unconfirmed erase",
       {"win11", "X", "clean_disk0", 6},
       "erase disk 0\n",
       "Destructive profile creation cancelled"},
      {"a computer name ending in a hyphen",
       {"win11", "X", "guided", 6},
       "\nBENCH-\n\n",
       "Computer name must be 1-15 letters, numbers or hyphens and cannot end with a hyphen"},
      {"a computer name of 16 characters",
       {"win11", "X", "guided", 6},
       "\nABCDEFGHIJKLMNOP\n\n",
       "Computer name must be 1-15 letters, numbers or hyphens and cannot end with a hyphen"},
      {"a media ID not in the catalog", {"win10", "X", "guided", 6}, "", "Windows media was not found: win10"},
      {"the end of input", {"win11", "X", "guided", 6}, "\n", "No answer: the input ended"},
  };
  for (const auto& c : cases) {
    Wizard wizard(host, c.answers);
    try {
      wizard.run(c.flags);
      // Reached only when run returned normally, so a refusal that did not happen fails under the
      // case's name.
      ADD_FAILURE() << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
  EXPECT_TRUE(scan_profiles(default_config()).empty());
  // This looks at the folder itself, so a leftover without profile.json would be caught too.
  // is_empty throws on a missing folder, so data/profiles has to exist by now.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "data/profiles"));
}

// write_profile takes the request by value, so what it fills in comes back in the returned copy,
// and the test can change its own request and send it again.
TEST(WriteProfile, ValidationAccountRuleAndLeftovers) {
  TempAppDir dir;
  ProfileRequest request{"win11", 6, "Windows 11 Pro", "guided", "", "", "", "", true, "Tech", "secret"};
  // The inner try checks the text and rethrows, because EXPECT_THROW looks at the type alone.
  EXPECT_THROW(
      try { write_profile(default_config(), request, created); } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Enter a profile name");
        throw;
      },
      std::runtime_error);
  request.name = "Guided";
  // A bundle ID that the catalog does not hold is refused; no bundle was added here.
  request.app_bundle_id = "gone";
  EXPECT_THROW(write_profile(default_config(), request, created), std::runtime_error);
  request.app_bundle_id.clear();

  auto [guided, guided_id] = write_profile(default_config(), request, created);
  // Guided mode blanks the account even though the request carried Tech and secret, so the answer
  // file gets no UserAccounts element.
  EXPECT_EQ(guided.username, "");
  EXPECT_EQ(guided.password, "");
  EXPECT_EQ(profile_file(dir, guided_id, "autounattend.xml").find("<UserAccounts>"), std::string::npos);

  request.mode = "clean_disk0";
  // In clean_disk0 mode, blank account fields are filled with RepairUser and a random password.
  request.username.clear();
  request.password.clear();
  auto [clean, clean_id] = write_profile(default_config(), request, created);
  EXPECT_EQ(clean.username, "RepairUser");
  EXPECT_EQ(clean.password.size(), 20u);
  // The raw password can be searched for in the XML because its alphabet has no ampersand or angle
  // bracket that would be escaped.
  EXPECT_NE(profile_file(dir, clean_id, "autounattend.xml").find("<Value>" + clean.password + "</Value>"),
            std::string::npos);
  // The answer file holds the password; profile.json must not.
  EXPECT_EQ(profile_file(dir, clean_id, "profile.json").find(clean.password), std::string::npos);

  // An answer file that cannot be built leaves the folder without profile.json.
  request.name = "Broken";
  // XML 1.0 does not allow the character U+0001, so building the answer file fails after the
  // folder was made. A leftover like this must not contain profile.json, or it could pass for a
  // finished profile.
  request.username = "a\x01";
  EXPECT_THROW(write_profile(default_config(), request, created), std::runtime_error);
  auto leftover = dir.path() / "data/profiles/win11-broken";
  EXPECT_TRUE(std::filesystem::is_directory(leftover));
  EXPECT_FALSE(std::filesystem::exists(leftover / "profile.json"));
}

TEST(ProfileRules, ComputerNamesAndPasswords) {
  // Fifteen characters is the longest name that passes, and the sixteen-character one fails on
  // length. Lower-case bench is refused here, yet the wizard accepts bench-07 because it stores
  // the name as BENCH-07.
  const std::pair<const char*, bool> names[] = {
      {"A", true},         {"BENCH-07", true},  {"ABCDEFGHIJKLMNO", true},
      {"-BENCH", false},   {"BENCH-", false},   {"ABCDEFGHIJKLMNOP", false},
      {"BENCH 07", false}, {"BENCH_07", false}, {"bench", false},
      {"", false},
  };
  for (const auto& [name, valid] : names) EXPECT_EQ(valid_computer_name(name), valid) << name;

  const std::string alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!@#%";
  ASSERT_EQ(alphabet.size(), 61u);
  std::set<char> seen;
  // 200 passwords of 20 make 4000 draws over 61 characters. A uniform generator would miss one of
  // them with a chance below 1 in 10 to the 26th, so a smaller seen set points to a character that
  // is never drawn.
  for (int i = 0; i < 200; ++i) {
    std::string password = random_profile_password();
    ASSERT_EQ(password.size(), 20u);
    for (char c : password) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << password;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), alphabet.size());
}

// Plays Windows and looks at the window's files while the window is open.
class WindowHost : public FakeHost {
 public:
  platform::ProcessResult run(const platform::ProcessRequest& request) override {
    // Index 6 is the path after -File and index 8 the one after -DataPath. Both files are gone
    // once the wizard returns, so they have to be read during the run; at() throws if the command
    // line is shorter.
    script = read_file(utf8_path(request.arguments.at(6)));
    data = read_file(utf8_path(request.arguments.at(8)));
    return FakeHost::run(request);
  }
  std::string script;
  std::string data;
};

TEST(CreateProfileDialog, RunsTheWindowAndCreatesTheSelection) {
  TempAppDir dir;
  add_media(dir, "win11");
  add_media(dir, "win10-off", false);
  add_bundle(dir);
  WindowHost host;
  // The selection sits between a noise line and blank lines, so the wizard has to find the JSON in
  // mixed output. The name, job reference and user name lose their outer spaces, while the
  // password keeps them because they are part of it.
  host.answer(0,
              "WARNING: noise\r\n"
              R"({"media_id":"win11","edition_index":6,"edition_name":"Windows 11 Pro","mode":"clean_disk0",)"
              R"("name":" Bench \u00fc ","job_reference":" JOB-7 ","computer_name":"bench-07",)"
              R"("app_bundle_id":"essentials","collect_report":false,"username":" Tech ","password":" p w "})"
              "\r\n\r\n");
  Wizard wizard(host, "");
  wizard.run({});

  EXPECT_TRUE(wizard.console_hidden);
  ASSERT_EQ(host.command_lines().size(), 1u);
  EXPECT_TRUE(host.runs()[0].no_window);
  // Standard error is captured apart, so its text cannot be mistaken for the selection.
  EXPECT_TRUE(host.runs()[0].separate_error_output);
  const auto& arguments = host.runs()[0].arguments;
  ASSERT_EQ(arguments.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(arguments.begin(), arguments.begin() + 6),
            (std::vector<std::string>{"powershell.exe", "-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-File"}));
  EXPECT_EQ(arguments[7], "-DataPath");
  const auto script = utf8_path(arguments[6]);
  const std::string name = path_text(script.filename());
  EXPECT_EQ(script.parent_path(), dir.path() / "logs");
  EXPECT_EQ(name.rfind("profile-wizard-", 0), 0u);
  // 15 characters of prefix, 16 more and 4 for the extension make 35. The data file swaps the last
  // four for .json and so shares the script's stem.
  EXPECT_EQ(name.size(), std::string("profile-wizard-").size() + 16 + 4);
  EXPECT_EQ(utf8_path(arguments[8]), script.parent_path() / utf8_path(name.substr(0, name.size() - 4) + ".json"));
  EXPECT_EQ(host.script, read_golden(__FILE__, "profile-window.ps1"));
  // Both sides are parsed, so spacing does not matter. The disabled win10-off must not be listed.
  EXPECT_EQ(JsonObject::parse(host.data),
            JsonObject::parse(R"({"media": [{"id": "win11", "name": "Windows 11 24H2", "editions":
              [{"index": 1, "name": "Windows 11 Home"}, {"index": 6, "name": "Windows 11 Pro"}]}],
              "bundles": [{"id": "essentials", "name": "Workshop Essentials"}]})"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "logs"));

  auto profiles = scan_profiles(default_config());
  ASSERT_EQ(profiles.size(), 1u);
  const InstallProfile& profile = profiles[0];
  // The ID is built from the media ID and the name; the u with umlaut drops out of the ID but
  // stays in the name.
  EXPECT_EQ(profile.profile_id, "win11-bench");
  EXPECT_EQ(profile.name, "Bench \xC3\xBC");
  EXPECT_EQ(profile.computer_name, "BENCH-07");
  EXPECT_EQ(profile.username, "Tech");
  EXPECT_FALSE(profile.collect_report);
  EXPECT_NE(read_file(profile.answer_file).find("<Value> p w </Value>"), std::string::npos);
  ASSERT_EQ(wizard.boxes.size(), 1u);
  EXPECT_EQ(wizard.boxes[0].title, "Tarnbeck - Create deployment profile");
  EXPECT_EQ(wizard.boxes[0].style, platform::message_information);
  EXPECT_EQ(wizard.boxes[0].text,
            "Deployment profile 'Bench \xC3\xBC' was created successfully.\n\nWindows edition: Windows 11 Pro\n"
            "Installation mode: ERASE DISK 0\nHalcrest reference: JOB-7\nApplication bundle: Workshop Essentials\n"
            "\nWARNING: This profile automatically erases Disk 0.\nLocal administrator: Tech\nPassword:  p w \n\n"
            "Keep this password secure. It is also stored in the local answer file.\n"
            "\nRestart the PXE client or select Refresh this menu.");
}

// The dialog form shows its failures in a message box and lets no exception out of run, unlike the
// console form.
TEST(CreateProfileDialog, CancelNoMediaAndFailures) {
  TempAppDir dir;
  {
    FakeHost host;
    Wizard wizard(host, "");
    wizard.run({});
    ASSERT_EQ(wizard.boxes.size(), 1u);
    EXPECT_EQ(wizard.boxes[0].text,
              "No Windows installation media with a detected edition list is available.\n\n"
              "Import Windows media first, then create the deployment profile.");
    EXPECT_EQ(wizard.boxes[0].style, platform::message_warning);
    // Without usable media the warning replaces the window, so no process is started.
    EXPECT_TRUE(host.runs().empty());
  }
  add_media(dir, "win11");
  const std::string other_media = R"({"media_id":"win10","edition_index":6})";
  const std::string selection = R"({"media_id":"win11","edition_index":6,"name":"X"})";
  // Blank output with exit code 0 is a cancel, whatever standard error holds. With another exit
  // code the error output becomes the message, or a general text if there is none. The win10 and
  // edition 5 cases show that the selection is checked against the catalog after the window
  // closes.
  const struct {
    const char* what;
    int exit_code;
    std::string output;
    const char* message;  // nothing: cancelled without a box
    std::string error_output = "";
  } cases[] = {
      {"a cancel", 0, " \r\n", nullptr},
      {"a selection on standard error only", 0, "", nullptr, selection + "\r\n"},
      {"a window error", 1, "progress\r\n", "Add-Type failed", "Add-Type failed\r\n"},
      {"a silent window error", 1, "", "The deployment-profile window could not be opened"},
      {"an invalid line", 0, "{not json", "Tarnbeck received an invalid response from the deployment-profile window"},
      {"a line that is no object", 0, "[1]", "Tarnbeck received an invalid deployment-profile selection"},
      {"media gone", 0, other_media, "The selected Windows installer is no longer available"},
      {"edition gone", 0, R"({"media_id":"win11","edition_index":5})",
       "The selected Windows edition is no longer available"},
      {"a bad computer name", 0, R"({"media_id":"win11","edition_index":6,"name":"X","computer_name":"-A"})",
       "Computer name must be 1-15 letters, numbers or hyphens and cannot end with a hyphen"},
  };
  for (const auto& c : cases) {
    FakeHost host;
    host.answer_with([&c](const platform::ProcessRequest&) {
      return platform::ProcessResult{c.exit_code, c.output, c.error_output};
    });
    Wizard wizard(host, "");
    EXPECT_NO_THROW(wizard.run({})) << c.what;
    if (!c.message) {
      EXPECT_TRUE(wizard.boxes.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(wizard.boxes.size(), 1u) << c.what;
    EXPECT_EQ(wizard.boxes[0].style, platform::message_error) << c.what;
    EXPECT_EQ(wizard.boxes[0].text, std::string("Tarnbeck could not create the deployment profile.\n\n") + c.message +
                                        "\n\nMore detail is recorded in C:\\Tarnbeck\\logs\\tarnbeck.log.")
        << c.what;
  }
  // Not even the parent folder may exist: each refused selection, the bad computer name included,
  // is turned down before anything is created.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data/profiles"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "logs"));
}

}  // namespace
}  // namespace tarnbeck
