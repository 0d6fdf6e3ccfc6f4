/*
 * Pins the text of the iPXE scripts that the boot server sends: cleaned labels, the main menu, the
 * menu of one Windows installer and the boot script of one image. Small builder functions make
 * catalog records, the tests pass them to the render functions, and the result is compared as
 * text. Single rules are checked by searching for a line together with its line breaks, whole
 * scripts by equality with a golden file. A change of wording in a renderer can therefore need an
 * update both in the golden files and in the lines quoted here.
 */
#include "boot/ipxe_scripts.h"

#include <gtest/gtest.h>

#include <map>

#include "base/paths.h"
#include "boot/ipxe_script_rendering.h"
#include "test_support/windows_media_fixture.h"
#include "test_support/golden_file.h"

namespace tarnbeck {
namespace {

using testing::windows_11;

using testing::read_golden;

// The type goes through parse_image_type, so tests spell it as text. Only "windows_media" gets a
// media_id, with the same text as the image id; a test that needs an installer without one clears
// it afterwards.
BootImage image(const std::string& id, const std::string& type, const std::string& name,
                const std::string& description = "") {
  BootImage record;
  record.image_id = id;
  record.image_type = parse_image_type(type);
  record.name = name;
  record.description = description;
  if (type == "windows_media") record.media_id = id;
  return record;
}

// Ties the profile to edition 6 of win11-24h2 and leaves wipe, job reference and bundle unset, so
// a test that wants one of them sets it on the returned record.
InstallProfile profile(const std::string& id, const std::string& name) {
  InstallProfile record;
  record.profile_id = id;
  record.name = name;
  record.media_id = "win11-24h2";
  record.edition_index = 6;
  return record;
}

// Removing "${" can form a new one from the characters around it, so one pass is not enough:
// "$${{" loses its middle two characters, becomes "${", and only the next pass empties it. A lone
// "$" or "{" has no such effect and stays, as in "100$ {x} $ and {".
TEST(IpxeSafeLabel, JoinsLinesDropsVariableOpenersAndTrims) {
  const std::pair<std::string, std::string> cases[] = {
      {"Windows 11\r\n\r\nPro", "Windows 11 Pro"},
      {"a\rb\nc\n\rd", "a b c d"},
      {"Client ${net0/mac}", "Client net0/mac}"},
      {"$${{", ""},
      {"$${{net0/mac}}", "net0/mac}}"},
      {"${${", ""},
      {"  \tpadded\n", "padded"},
      {"100$ {x} $ and {", "100$ {x} $ and {"},
      {"Büro \u2013 Bench", "Büro \u2013 Bench"},
      {"", ""},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(ipxe_safe_label(value), expected) << value;
}

// iPXE ends a command at a word that is exactly "||", "&&" or ";" and ignores the rest of the
// line from a word starting with "#"; no such word may stand alone in a label.
TEST(IpxeSafeLabel, HostileWordsNeverStandAlone) {
  // A hostile word is joined to the word before it, and one at the start to the word after it:
  // "Repair ; shell" gives "Repair; shell", but "; shell" gives ";shell". At the start a "#" is
  // dropped instead, since joining would still leave a word that begins with it: "## # PC" gives
  // "PC". A label of nothing but such words ends up empty. The last two cases need line breaks and
  // "${" handled before the words are judged.
  const std::pair<std::string, std::string> cases[] = {
      {"Repair ; shell", "Repair; shell"},
      {"Repair && shell", "Repair&& shell"},
      {"Repair || shell", "Repair|| shell"},
      {"Job #123", "Job#123"},
      {"Job\t#123 # note", "Job#123# note"},
      {"a ; ; b", "a;; b"},
      {"#1 PC", "1 PC"},
      {"## # PC", "PC"},
      {"; shell", ";shell"},
      {"|| reboot now", "||reboot now"},
      {"&& ; x", "&&; x"},
      {";", ""},
      {"  &&  ", ""},
      {"#", ""},
      {"Line one\n; shell", "Line one; shell"},
      {"${;} shell", ";} shell"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(ipxe_safe_label(value), expected) << value;
}

// iPXE joins the next line to one that ends in a backslash, and reads a line only up to a NUL.
TEST(IpxeSafeLabel, NoTrailingBackslashAndNoNul) {
  // These cases fix the order of the steps. In "a ||\" the last word is "||\" and becomes a
  // command end only once the backslash is gone, so words must be joined after that. In the same
  // way the NUL in "Win ;\0y" turns into a blank and leaves ";" alone, which then joins to give
  // "Win; y". The explicit length 7 keeps the text from stopping at the embedded NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"Tools\\", "Tools"},
      {"Tools \\\\ \t\\", "Tools"},
      {"a ||\\", "a||"},
      {"C:\\Tools\\x", "C:\\Tools\\x"},
      {std::string("Win ;\0y", 7), "Win; y"},
      {std::string("Job \0#1", 7), "Job#1"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(ipxe_safe_label(value), expected) << value;
}

// If the backslash stayed, iPXE would read the "item interactive" line as part of the title and
// the entry would be gone from the menu. The search therefore spans the title and the line after
// it.
TEST(IpxeScripts, ANameEndingInABackslashKeepsTheNextMenuLine) {
  BootImage installer = image("win11", "windows_media", "Windows\\");
  auto no_bundles = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  const std::string submenu = render_media_menu({"192.168.50.10", 8080}, installer, {}, no_bundles);
  EXPECT_NE(submenu.find("#!ipxe\nmenu Windows\nitem interactive Interactive Windows Setup\n"), std::string::npos)
      << submenu;
}

// Guards against cleaning too much. A ";" or "#" at the end of a word, a single "&" or "|", and
// "&&" with text attached are not command ends or comments for iPXE, so "C# tools" and "50% off
// &&more" must come back unchanged.
TEST(IpxeSafeLabel, OrdinaryLabelsPassUnchanged) {
  for (const std::string value :
       {"Windows 11 (24H2) - Pro; 3 editions", "Smith & Sons | Bench", "C# tools", "50% off &&more",
        "Win 11 [x64] + Office", "ERASE DISK 0 - T-100 - Ann - Win 11", "-= Rescue =-", "a|b&c;d"})
    EXPECT_EQ(ipxe_safe_label(value), value);
}

TEST(IpxeScripts, HostileCatalogTextsStayInsideTheirLines) {
  BootImage installer = image("win11", "windows_media", "Repair ; shell");
  installer.editions = {{6, "Pro && reboot", "", "#x64", "", ""}};
  const BootImage utility = image("tools", "wim", "Job #123", "|| exit");
  // The first field is the job id and the second the ticket, which heads the label. Here the
  // ticket begins with ";" and the customer holds a "#" word, so both the start and the middle of
  // a composed label are tested.
  const OfferedJob job{"hj-1", "; chain http://evil/x", "Ann # note", "", "Win 11", "p", false};
  const std::string menu = render_menu({"192.168.50.10", 8080}, {installer, utility}, {job});
  EXPECT_NE(menu.find("\nitem --key w media-win11  Install Repair; shell (1 editions)\n"), std::string::npos) << menu;
  // Shows that cleaning runs on the composed text, not on the description alone: "|| exit" by
  // itself would become "||exit", while here "||" is joined to the dash that separates name and
  // description.
  EXPECT_NE(menu.find("\nitem img-tools  Job#123  -|| exit\n"), std::string::npos) << menu;
  EXPECT_NE(menu.find("\nitem job-hj-1  ;chain http://evil/x - Ann# note - Win 11\n"), std::string::npos) << menu;

  // A title that starts with "-" would be read as options of the menu command, so "--" has to come
  // before it, in addition to the usual joining of ";".
  installer.name = "-n ; shell";
  auto no_bundles = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  const std::string submenu = render_media_menu({"192.168.50.10", 8080}, installer, {}, no_bundles);
  EXPECT_NE(submenu.find("#!ipxe\nmenu -- -n; shell\n"), std::string::npos) << submenu;
  // The "#" of the architecture needs no joining, because the bracket put before it makes the word
  // start with "[".
  EXPECT_NE(submenu.find("\nitem edition-6 Pro&& reboot [#x64]\n"), std::string::npos) << submenu;
  EXPECT_NE(render_image_script({"192.168.50.10", 8080}, utility, {}).find("\necho Loading Job#123...\n"),
            std::string::npos);
}

// Each part is trimmed and empty parts leave no separator behind. The job id stands in for a
// missing ticket, and "Halcrest job" for a job with neither ticket nor id nor details. In
// by_profile_id the profile name is a single blank, so the profile id "bench-pro" is shown
// instead; in erase the name "Win 11" is present and the id is not shown.
TEST(JobLabel, WipeMarkerTicketAndTheNonEmptyDetails) {
  OfferedJob erase{"hj-100", "T-100", "Ann", "", "Win 11", "win11-pro", true};
  OfferedJob bare{"hj-7", "", "", "", "", "", false};
  OfferedJob nameless{"", "", "", "", "", "", false};
  OfferedJob by_profile_id{"hj-8", "", "  Bob  ", " Latitude 5490 ", " ", "bench-pro", false};
  OfferedJob injected{"hj-9", "T-9\n${x}", "Cara\r\n", "", "", "", false};
  const std::pair<OfferedJob, std::string> cases[] = {
      {erase, "ERASE DISK 0 - T-100 - Ann - Win 11"},
      {bare, "hj-7"},
      {nameless, "Halcrest job"},
      {by_profile_id, "hj-8 - Bob - Latitude 5490 - bench-pro"},
      {injected, "T-9 x} - Cara"},
  };
  for (const auto& [job, expected] : cases) EXPECT_EQ(job_label(job), expected) << job.job_id;
}

TEST(BootMenu, EmptyCatalogOffersTheTwoPlaceholders) {
  EXPECT_EQ(render_menu({"192.168.50.10", 8080}, {}, {}), read_golden(__FILE__, "menu_empty.ipxe"));
}

// The third field of BootServer selects the wording. Instead of a second golden file, the test
// rewrites the two differing lines of the Windows menu and demands equality, which also proves
// that nothing else differs.
TEST(BootMenu, ALinuxServerSendsTheTechnicianToItsCommandLine) {
  std::string windows = render_menu({"192.168.50.10", 8080, true}, {}, {});
  std::string linux_menu = render_menu({"192.168.50.10", 8080, false}, {}, {});
  const std::pair<const char*, const char*> replaced[] = {
      {"echo Use Import Windows media in Tarnbeck Desktop.\n",
       "echo Run sudo tarnbeck --import-windows on the Tarnbeck server.\n"},
      {"echo Use Add diagnostic tool to import a WinPE WIM, compatible ISO, or signed EFI file.\n",
       "echo Run sudo tarnbeck --import-diagnostic on the Tarnbeck server to import a WinPE WIM, compatible ISO, or "
       "signed EFI file.\n"},
  };
  // If a line to be replaced is missing, find returns npos and replace throws std::out_of_range,
  // so a changed Windows text fails the test instead of passing unnoticed.
  for (const auto& [from, to] : replaced) windows.replace(windows.find(from), std::string(from).size(), to);
  EXPECT_EQ(linux_menu, windows);
}

TEST(BootMenu, InstallersAndUtilitiesInCatalogOrderWithoutDisabledImages) {
  BootImage installer = image("win11-24h2", "windows_media", "Windows 11\r\n\r\n24H2");
  installer.editions = {{1, "Home", "", "", "", ""}, {4, "Education", "", "", "", ""}, {6, "Pro", "", "", "", ""}};
  BootImage disabled = image("old-winpe", "wim", "Old WinPE");
  disabled.enabled = false;
  // Installers stand between and after utilities here, so the golden file shows how the two kinds
  // are ordered in the menu. Several names carry line breaks, "${" or outer blanks, which ties the
  // label rule to the full menu.
  const std::vector<BootImage> catalog = {
      image("hirens-pe", "wim", "Hiren's PE", "Rescue tools\nfor the bench"),
      image("memtest", "efi_tool", "MemTest86 ${net0/mac}"),
      disabled,
      image("win10-22h2", "windows_media", "Windows 10 22H2"),
      installer,
      image("wintools", "diagnostic_wim", "  WinPE Tools  "),
  };
  EXPECT_EQ(render_menu({"10.0.0.5", 9090}, catalog, {}), read_golden(__FILE__, "menu_full.ipxe"));
}

// A Secure Boot check as image.json records it: the boot manager a network boot starts, signed
// by the authority named (or not signed).
JsonObject boot_manager_check(const std::string& authority) {
  // An empty authority gives a file that is not signed and has no signature entry; otherwise one
  // signature names the authority as its issuer chain. The result has the shape that is assigned
  // to secure_boot.
  CheckedFile file{"boot.wim: Windows/Boot/EFI/bootmgfw.efi",
                   "network boot manager",
                   JudgedAs::windows_boot_manager,
                   {authority.empty() ? SignatureState::not_signed : SignatureState::signed_file, {}}};
  if (!authority.empty()) file.signatures.signatures.push_back({"Microsoft Windows", {authority}, false});
  return {{"checked", "2026-12-01T10:00:00"}, {"files", {checked_file_json(file)}}};
}

TEST(BootMenu, AnEntryWhoseNetworkBootManagerIs2011OnlySaysSo) {
  // The three installers start as the same fixture and differ in id and check result, so a marker
  // in one line can only come from its own check. The editions of old_media are cleared, which is
  // why its expected line has no count of editions.
  BootImage old_media = testing::windows_11(), new_media = testing::windows_11(), unchecked = testing::windows_11();
  old_media.image_id = "win10", old_media.name = "Windows 10 22H2", old_media.editions.clear();
  old_media.secure_boot = boot_manager_check("Microsoft Windows Production PCA 2011");
  new_media.image_id = "win11", new_media.secure_boot = boot_manager_check("Windows UEFI CA 2023");
  unchecked.image_id = "win11-old";
  BootImage rescue{"rescue", "Rescue PE", "WinPE tools", "", "", true};
  rescue.image_type = ImageType::diagnostic_wim;
  rescue.secure_boot = boot_manager_check("Microsoft Windows Production PCA 2011");
  BootImage unsigned_pe = rescue;
  // An unsigned boot manager is a case of its own: it gets no "[2011 boot manager]" marker, just
  // like the installer whose check was not recorded.
  unsigned_pe.image_id = "plain", unsigned_pe.secure_boot = boot_manager_check("");
  const std::string menu = render_menu({"10.0.0.5", 8080}, {old_media, new_media, unchecked, rescue, unsigned_pe}, {});
  for (const char* line : {"item --key w media-win10  Install Windows 10 22H2 [2011 boot manager]\n",
                           "item --key w media-win11  Install Windows 11 24H2 (2 editions)\n",
                           "item --key w media-win11-old  Install Windows 11 24H2 (2 editions)\n",
                           "item img-rescue  Rescue PE  -  WinPE tools [2011 boot manager]\n",
                           "item img-plain  Rescue PE  -  WinPE tools\n"})
    EXPECT_NE(menu.find(line), std::string::npos) << line << menu;
}

// The second job has nothing but an id, so the golden file covers the fullest and the barest job
// entry side by side.
TEST(BootMenu, OfferedJobsComeFirstWithTheirTargets) {
  const std::vector<OfferedJob> jobs = {
      {"hj-100", "T-100", "Ann", "", "Win 11", "win11-pro", true},
      {"hj-7", "", "", "", "", "", false},
  };
  EXPECT_EQ(render_menu({"192.168.50.10", 8080}, {}, jobs), read_golden(__FILE__, "menu_jobs.ipxe"));
}

TEST(MediaMenu, EditionsThenProfilesWithWipeMarkerReferenceAndBundle) {
  InstallProfile bench = profile("bench-pro", "Bench Pro");
  // This id is not in the bundle map below, so the lookup returns nullopt and the label stays
  // "Bench Pro" without a suffix. The second profile uses every part: "ERASE DISK 0 - Shop Clean
  // [R-2044] + Office Basics".
  bench.app_bundle_id = "deleted-bundle";
  InstallProfile clean = profile("shop-clean", "Shop Clean");
  clean.wipe_disk0 = true;
  clean.job_reference = "R-2044";
  clean.app_bundle_id = "office";
  const std::map<std::string, std::string> bundles = {{"office", "Office Basics"}};
  auto bundle_name = [&bundles](const std::string& id) -> std::optional<std::string> {
    auto found = bundles.find(id);
    if (found == bundles.end()) return std::nullopt;
    return found->second;
  };
  EXPECT_EQ(render_media_menu({"192.168.50.10", 8080}, windows_11(), {bench, clean}, bundle_name),
            read_golden(__FILE__, "media_menu.ipxe"));
}

TEST(MediaMenu, WithoutEditionsAndProfilesOnlyInteractive) {
  // With an empty profile list there is no bundle to look up. The telling text would stand out in
  // the comparison if a name were added to the menu anyway.
  auto no_bundles = [](const std::string&) -> std::optional<std::string> { return "never asked"; };
  EXPECT_EQ(render_media_menu({"192.168.50.10", 8080}, image("win10-22h2", "windows_media", "Windows 10 22H2"), {},
                              no_bundles),
            read_golden(__FILE__, "media_menu_plain.ipxe"));
}

class ImageScript : public ::testing::Test {
 protected:
  // Port 8181 differs from the 8080 of the menu tests. The edition is given as the digits of the
  // route and parsed by from_digits, so tests can pass values such as "0006" that no integer
  // literal could express.
  std::string script(const BootImage& image, const std::string& edition = "",
                     const std::optional<InstallProfile>& chosen = {}, const std::string& job = "",
                     const std::vector<std::string>& winpe_files = {}) {
    return render_image_script({"192.168.50.10", 8181}, image, winpe_files, EditionIndex::from_digits(edition), chosen,
                               job);
  }
};

// Four scripts from the same media: no choice, an edition, a profile, and a profile that belongs
// to a job.
TEST_F(ImageScript, WindowsInstallerInjectsTheSetupChain) {
  const BootImage media = windows_11();
  const InstallProfile clean = profile("shop-clean", "Shop Clean");
  EXPECT_EQ(script(media), read_golden(__FILE__, "installer_interactive.ipxe"));
  EXPECT_EQ(script(media, "6"), read_golden(__FILE__, "installer_edition6.ipxe"));
  EXPECT_EQ(script(media, "", clean), read_golden(__FILE__, "installer_profile.ipxe"));
  EXPECT_EQ(script(media, "", clean, "hj-100"), read_golden(__FILE__, "installer_job.ipxe"));
}

TEST_F(ImageScript, SetupUrlQueryAndAnswerFileLine) {
  const std::string inject = "initrd http://192.168.50.10:8181/boot/inject/win11-24h2/tarnbeck-setup.cmd";
  struct Case {
    std::string edition;  // the digits of the route
    std::optional<InstallProfile> chosen;
    std::string job;
    std::string setup_line;
    std::string answer_route;  // empty: no answer-file line
  };
  // A job takes the place of the profile, both in the query and in the answer-file route: with
  // edition 6, profile shop-clean and job hj-1 the query is "?edition=6&job=hj-1". A job without a
  // profile still enters the query but brings no answer file. For the edition, zero in any length
  // means none, leading zeros are dropped, and 18446744073709551621, which is 2^64 + 5, must
  // appear in full and not wrap to 5.
  const Case cases[] = {
      {"6", profile("shop-clean", "x"), "", inject + "?edition=6&profile=shop-clean tarnbeck-setup.cmd\n",
       "/boot/profile/shop-clean/"},
      {"6", profile("shop-clean", "x"), "hj-1", inject + "?edition=6&job=hj-1 tarnbeck-setup.cmd\n",
       "/boot/halcrest-job/hj-1/"},
      {"", std::nullopt, "hj-2", inject + "?job=hj-2 tarnbeck-setup.cmd\n", ""},
      {"0", std::nullopt, "", inject + " tarnbeck-setup.cmd\n", ""},
      {"000", std::nullopt, "", inject + " tarnbeck-setup.cmd\n", ""},
      {"0006", std::nullopt, "", inject + "?edition=6 tarnbeck-setup.cmd\n", ""},
      {"1234567890", std::nullopt, "", inject + "?edition=1234567890 tarnbeck-setup.cmd\n", ""},
      {"18446744073709551621", std::nullopt, "", inject + "?edition=18446744073709551621 tarnbeck-setup.cmd\n", ""},
  };
  for (const Case& c : cases) {
    const std::string text = script(windows_11(), c.edition, c.chosen, c.job);
    // The line break in front and the one at the end of setup_line make this a match of the whole
    // line, so an extra query parameter would fail it.
    EXPECT_NE(text.find("\n" + c.setup_line), std::string::npos) << text;
    const auto answer = text.find("autounattend.xml autounattend.xml\n");
    if (c.answer_route.empty()) {
      EXPECT_EQ(answer, std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("http://192.168.50.10:8181" + c.answer_route + "autounattend.xml autounattend.xml\n"),
                std::string::npos)
          << text;
    }
  }
}

// The list passed last names the files present in the folder, two of the optional ones. Edition,
// profile and job are given as well, so the golden file also records what a utility script does
// with them.
TEST_F(ImageScript, UtilityInjectsOnlyTheOptionalFilesPresent) {
  BootImage rescue = image("rescue-pe", "diagnostic_wim", "Rescue PE");
  rescue.wimboot_args = "gui pause";
  EXPECT_EQ(script(rescue, "6", profile("shop-clean", "x"), "hj-1", {"startnet.cmd", "BCD"}),
            read_golden(__FILE__, "utility_startnet_bcd.ipxe"));
}

TEST_F(ImageScript, InstallerWithoutMediaIdBootsLikeAUtilityButWithoutName) {
  BootImage bare = image("bare", "windows_media", "Bare");
  bare.media_id.clear();
  const std::string url = "http://192.168.50.10:8181/images/bare/";
  std::string expected = "#!ipxe\necho Loading Bare...\nimgfree\nkernel http://192.168.50.10:8181/boot/wimboot\n";
  // The same order as optional_winpe_files(), since the files are injected in list order. They
  // carry "--name", while boot.wim comes last and does not. The edition "6" passed to the renderer
  // leaves no trace in the expected text.
  for (const char* file : {"winpeshl.ini", "startup.bat", "startnet.cmd", "unattend.xml", "bootx64.efi", "bootaa64.efi",
                           "BCD", "boot.sdi"})
    expected += std::string("initrd --name ") + file + " " + url + file + " " + file + "\n";
  expected += "initrd " + url + "boot.wim boot.wim\nboot\n";
  EXPECT_EQ(script(bare, "6", {}, "", optional_winpe_files()), expected);
}

// The record also has wimboot arguments and a line break in its name, so the golden file shows how
// both are treated for a tool that is started without wimboot.
TEST_F(ImageScript, EfiToolIsChainedDirectlyIgnoringEditionProfileAndJob) {
  BootImage memtest = image("memtest", "efi_tool", "MemTest86\n");
  memtest.wimboot_args = "gui";
  EXPECT_EQ(script(memtest, "6", profile("shop-clean", "x"), "hj-1"), read_golden(__FILE__, "efi_tool.ipxe"));
}

// Takes the image by value, so the caller's record is left as it was and calls can wrap image() or
// windows_11() directly.
BootImage built_for(BootImage image, const std::string& architecture) {
  image.architecture = architecture;
  return image;
}

// A mixed cart: each kind of PC sees what it can start, and every chained address carries its kind.
TEST(BootMenu, EachKindOfPcSeesWhatItCanBoot) {
  const std::vector<BootImage> catalog = {
      built_for(image("win11-arm", "windows_media", "Windows 11 ARM64"), "arm64"),
      built_for(image("win11-x64", "windows_media", "Windows 11 x64"), "x64"),
      image("win10-any", "windows_media", "Windows 10 (unknown)"),
      built_for(image("memtest-x64", "efi_tool", "Memtest x64"), "x64"),
      built_for(image("shell-arm", "efi_tool", "Shell ARM64"), "arm64"),
      built_for(image("pe-x86", "diagnostic_wim", "WinPE x86"), "x86"),
      image("pe-any", "wim", "WinPE (unknown)"),
  };
  const std::vector<OfferedJob> jobs = {{"job-x64", "T-1", "", "", "Shop", "p1", false, "x64"},
                                        {"job-arm", "T-2", "", "", "Shop", "p2", false, "arm64"}};
  struct Case {
    std::optional<BootPlatform> client;
    std::vector<std::string> offered;
    std::string query;
  };
  // An image without an architecture is offered to every kind of PC. A BIOS PC gets x86 and x64
  // images but no EFI tools, and a UEFI x64 PC does not get the x86 WinPE. With no client known
  // nothing is filtered and the query is empty. Jobs come first, then installers, then utilities,
  // each group in its given order; "job-job-x64" is the prefix "job-" plus the id "job-x64".
  const Case cases[] = {
      {BootPlatform::uefi_x64,
       {"job-job-x64", "media-win11-x64", "media-win10-any", "img-memtest-x64", "img-pe-any"},
       "?platform=efi&arch=x86_64"},
      {BootPlatform::uefi_arm64,
       {"job-job-arm", "media-win11-arm", "media-win10-any", "img-shell-arm", "img-pe-any"},
       "?platform=efi&arch=arm64"},
      {BootPlatform::bios,
       {"job-job-x64", "media-win11-x64", "media-win10-any", "img-pe-x86", "img-pe-any"},
       "?platform=pcbios&arch=i386"},
      {std::nullopt,
       {"job-job-x64", "job-job-arm", "media-win11-arm", "media-win11-x64", "media-win10-any", "img-memtest-x64",
        "img-shell-arm", "img-pe-x86", "img-pe-any"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    BootServer server{"10.0.0.5", 8080, true, c.client};
    const std::string menu = render_menu(server, catalog, jobs);
    std::vector<std::string> offered;
    // Collects the labels from the script by finding each line that starts with ":". For
    // "\n:img-pe-any\n" found at 0, the name begins at 2 and the closing line break is at 12,
    // which leaves 10 characters. The search resumes at at + 1 because that closing break may open
    // the next label. Other labels, such as those for going back, are dropped by the prefix test.
    for (std::size_t at = menu.find("\n:"); at != std::string::npos; at = menu.find("\n:", at + 1)) {
      const std::string label = menu.substr(at + 2, menu.find('\n', at + 1) - at - 2);
      if (label.rfind("job-", 0) == 0 || label.rfind("media-", 0) == 0 || label.rfind("img-", 0) == 0)
        offered.push_back(label);
    }
    // Comparing whole lists catches a missing entry, an entry too many and a wrong order alike.
    EXPECT_EQ(offered, c.offered);
    EXPECT_NE(menu.find("chain ${tarnbeck-base}/boot/menu.ipxe" + c.query + "\n"), std::string::npos);
  }
  // A job the PC cannot start stays in view, greyed, with the reason.
  const std::string arm_menu = render_menu({"10.0.0.5", 8080, true, BootPlatform::uefi_arm64}, catalog, jobs);
  // "--gap" makes the line impossible to select, and the list above already proves that this job
  // has no label to jump to.
  EXPECT_NE(arm_menu.find("item --gap --     T-1 - Shop  (x64 media: not for this ARM64 PC)\n"), std::string::npos)
      << arm_menu;
}

// The only installer is for x64, while the ARM64 tool can start, so the golden file holds both the
// notice about missing media and a working utility entry.
TEST(BootMenu, AnArm64PcWithoutArm64MediaIsToldSo) {
  const std::vector<BootImage> catalog = {built_for(image("win11-x64", "windows_media", "Windows 11 x64"), "x64"),
                                          built_for(image("tools", "diagnostic_wim", "WinPE Tools"), "arm64")};
  EXPECT_EQ(render_menu({"10.0.0.5", 8080, true, BootPlatform::uefi_arm64}, catalog, {}),
            read_golden(__FILE__, "menu_arm64.ipxe"));
}

TEST_F(ImageScript, AnArm64PcStartsWindowsWithWimbootForArm64) {
  const BootImage media = built_for(windows_11(), "arm64");
  const InstallProfile clean = profile("shop-clean", "Shop Clean");
  EXPECT_EQ(render_image_script({"192.168.50.10", 8181, true, BootPlatform::uefi_arm64}, media, {}, {}, clean),
            read_golden(__FILE__, "installer_arm64.ipxe"));
  // The counterpart for a BIOS client: its kernel line must name plain wimboot, with nothing
  // between the name and the line break.
  const std::string tools = render_image_script({"192.168.50.10", 8181, true, BootPlatform::bios},
                                                image("tools", "diagnostic_wim", "Tools"), {"bootx64.efi", "BCD"});
  EXPECT_NE(tools.find("kernel http://192.168.50.10:8181/boot/wimboot\n"), std::string::npos) << tools;
}

}  // namespace
}  // namespace tarnbeck
