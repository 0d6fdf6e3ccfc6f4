/*
 * Checks the rendered page as plain text, by searching it for exact HTML fragments. Each test
 * takes a fresh status from empty_server, changes the members it is about and renders it again, so
 * the tests share no state. Because fragments run across neighbouring elements, they also fix the
 * order and nesting of the markup; a harmless change to tags or wording in the renderer needs the
 * same change here.
 */
#include "boot/dashboard_page.h"

#include <gtest/gtest.h>

namespace tarnbeck {
namespace {

// Counts matches that do not overlap, because the search goes on after the end of each one: "aa"
// is found once in "aaa". The part must not be empty, or the search would never advance.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The baseline leaves out clients, architectures and secure_boot, so rendering it also covers
// their defaults. One boot file flag is true and the other false, which shows that a single file
// is not enough for the good badge. The empty last_error brings out the fallback text.
JsonObject empty_server() {
  return {{"version", "0.8.13"},
          {"signed_ipxe_present", true},
          {"wimboot_present", false},
          {"server_ip", "192.168.1.10"},
          {"share_unc", "\\\\192.168.1.10\\Tarnbeck$"},
          {"share_ready", false},
          {"auto_import_isos", true},
          {"iso_inbox", "C:\\Tarnbeck\\data\\iso-inbox"},
          {"profile_count", 0},
          {"bundle_count", 0},
          {"report_count", 0},
          {"recent_reports", JsonObject::array()},
          {"halcrest_sync", {{"connected", false}, {"last_error", ""}}},
          {"halcrest_job_count", 0},
          {"images", JsonObject::array()}};
}

TEST(Dashboard, EmptyServerShowsItsPlaceholdersAndBadges) {
  const std::string page = render_dashboard(empty_server());
  // The fragments join a value to its badge where that matters, so a right badge on the wrong card
  // would not pass. The failing fragment is printed with the error.
  for (const char* part : {
           "<title>Tarnbeck | Halcrest Suite</title>",
           "Network Deployment &middot; v0.8.13",
           "<span class=\"pill bad\">Boot files missing</span>",
           "<nav aria-label=\"Tarnbeck navigation\">",
           "\\\\192.168.1.10\\Tarnbeck$<div><span class=\"pill muted\">Not configured</span>",
           "<span class=\"pill good\">Watching</span>",
           "<span class=\"pill bad\">Not synchronised</span>"
           "<div class=\"small\">Waiting for Halcrest sync</div>",
           "<td colspan=\"6\" class=\"muted\">No images yet. Import Windows media or place an ISO in the inbox.</td>",
           "<td colspan=\"6\" class=\"muted\">No completed deployment reports yet.</td>",
           "<p><b>Warning:</b> profiles labelled <code>ERASE DISK 0</code> deliberately destroy everything on Disk "
           "0.</p>",
       })
    EXPECT_NE(page.find(part), std::string::npos) << part;
  // The opening tag is counted with its trailing space, so that other tags starting with the
  // letter a are not taken in.
  EXPECT_EQ(occurrences(page, "<a "), 5u) << "the four tabs and the Clients page";
  EXPECT_NE(page.find("<a href=\"/clients\">Clients</a></nav>"), std::string::npos);
  // Holds the page to being read-only: neither scripts nor forms may appear.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<form"), std::string::npos);

  JsonObject stuck = empty_server();
  // Only diagnosed reaches the link; the total of 9 is there to show that it is not the number
  // displayed.
  stuck["clients"] = {{"count", 9}, {"diagnosed", 2}};
  EXPECT_NE(render_dashboard(stuck).find("<a href=\"/clients\">Clients <span class=\"pill bad\">2 stuck</span></a>"),
            std::string::npos)
      << "stuck clients are seen from the dashboard";

  JsonObject missing = empty_server();
  // One ready and one missing kind of PC, of which only the second carries advice and should
  // produce a notice.
  missing["architectures"] =
      JsonObject::array({{{"code", 7}, {"name", "x64 UEFI"}, {"ready", true}},
                         {{"code", 11},
                          {"name", "ARM64 UEFI"},
                          {"ready", false},
                          {"advice", "ARM64 boot files are not installed: run Update Files in Tarnbeck Desktop"}}});
  const std::string with_notice = render_dashboard(missing);
  EXPECT_NE(with_notice.find("<p class=\"notice\"><span class=\"pill bad\">!</span> ARM64 boot files are not "
                             "installed: run Update Files in Tarnbeck Desktop</p>"),
            std::string::npos);
  // The style sheet is part of the page but writes the class as a selector, so only real
  // paragraphs are counted.
  EXPECT_EQ(occurrences(with_notice, "class=\"notice\""), 1u) << "only the missing architecture";
}

TEST(Dashboard, EveryValueIsEscapedAndReportsAreCutAtTen) {
  JsonObject status = empty_server();
  status["wimboot_present"] = true;
  // An empty site_name makes the card fall back to site_url, whose angle brackets then show that
  // the fallback value is escaped too.
  status["halcrest_sync"] = {{"connected", true}, {"site_name", ""}, {"site_url", "https://shop.example/<x>"}};
  status["images"] = {{{"name", "<b>Win 11</b>"},
                       {"type", "Complete Windows installer"},
                       {"editions", 3},
                       {"profiles", 2},
                       {"driver_packs", 1},
                       {"size", 5 * 1024 * 1024}}};
  // Twenty reports with seconds running from 10 to 29, twice as many as the table shows.
  // Manufacturer and model are both empty, so the device cell has to become "-".
  for (int i = 0; i < 20; ++i)
    status["recent_reports"].push_back({{"server_received_utc", "2026-03-02T14:05:" + std::to_string(10 + i) + "Z"},
                                        {"computer_name", "PC & Co"},
                                        {"manufacturer", ""},
                                        {"model", ""},
                                        {"missing_drivers", {"a", "b"}}});
  // Replaces the first report with a sparse one: created_utc stands in for the missing receipt
  // time, edition_requested for the missing Windows caption, and the absent driver list counts as
  // 0.
  status["recent_reports"][0] = {{"created_utc", "2026-03-01T09:00:00Z"},
                                 {"manufacturer", "Dell"},
                                 {"model", "OptiPlex 7010"},
                                 {"edition_requested", "Windows 11 Pro"}};
  const std::string page = render_dashboard(status);
  EXPECT_NE(page.find("<span class=\"pill good\">Boot files ready</span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"pill good\">Connected</span><div class=\"small\">https://shop.example/&lt;x&gt;"),
            std::string::npos);
  // The size of 5 * 1024 * 1024 bytes has to come out as 5.0 MB in the last cell.
  EXPECT_NE(page.find("<td>&lt;b&gt;Win 11&lt;/b&gt;</td><td>Complete Windows installer</td><td>3</td><td>2</td>"
                      "<td>1</td><td>5.0 MB</td>"),
            std::string::npos);
  // Searches for more than the bare tag, because the tools card has a bold "Warning" of its own.
  EXPECT_EQ(page.find("<b>Win"), std::string::npos);
  EXPECT_NE(page.find("<td>2026-03-01T09:00:00Z</td><td>-</td><td>-</td><td>Dell OptiPlex 7010</td>"
                      "<td>Windows 11 Pro</td><td>0</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td>PC &amp; Co</td><td>-</td><td>-</td><td>2</td>"), std::string::npos);
  // Ten rows are shown and the first is the replaced report, which leaves nine with this computer
  // name.
  EXPECT_EQ(occurrences(page, "<td>PC &amp; Co</td>"), 9u);
  // Second 20 belongs to the report at index 10, the first one past the limit.
  EXPECT_EQ(page.find("14:05:20Z"), std::string::npos);
}

TEST(Dashboard, SecureBootCardMarksWhatTheFirmwareWouldRefuse) {
  JsonObject status = empty_server();
  // Two programs cover a refused file and one with no verdict, for which the shim texts are
  // expected. Two images cover a checked one with a ready file and an unchecked one. The attention
  // count is given by hand, as the page shows it without counting.
  status["secure_boot"] = {{"boot_programs",
                            {{{"file", "ipxeboot/x86_64-sb/ipxe-shim.efi"},
                              {"role", "boot program"},
                              {"signers", "Microsoft UEFI CA 2011"},
                              {"readiness", "2011 only: refused by PCs that trust only the 2023 CA"},
                              {"verdict", "2011 only"}},
                             {{"file", "ipxeboot/x86_64-sb/ipxe.efi"},
                              {"role", "second stage"},
                              {"signers", "other: iPXE Secure Boot CA"},
                              {"readiness", ""},
                              {"verdict", ""}}}},
                           {"images",
                            {{{"name", "<b>Windows 10</b>"},
                              {"checked", "2026-12-01T10:00:00"},
                              {"files",
                               {{{"file", "boot.wim: Windows/Boot/EFI/bootmgfw.efi"},
                                 {"role", "network boot manager"},
                                 {"signers", "Windows UEFI CA 2023"},
                                 {"readiness", "2023 boot manager"},
                                 {"verdict", "ready"}}}}},
                             {{"name", "Memtest"}, {"checked", ""}, {"files", JsonObject::array()}}}},
                           {"attention", 1}};
  const std::string page = render_dashboard(status);
  for (const char* part : {
           "<div class=\"card secure-boot\" id=\"secure-boot\"><div class=\"label\">Secure Boot</div>",
           "<span class=\"pill bad\">1 to act on</span>",
           "<li class=\"sb-item attention\"><div class=\"sb-head\"><span class=\"sb-file\">boot program "
           "<code>ipxeboot/x86_64-sb/ipxe-shim.efi</code></span><span class=\"pill bad\">2011 only</span></div>"
           "<div class=\"small\">Signed by: Microsoft UEFI CA 2011</div><div class=\"small\">2011 only: refused by PCs "
           "that trust only the 2023 CA</div></li>",
           "<span class=\"pill muted\">Checked by the shim</span></div><div class=\"small\">Signed by: other: iPXE "
           "Secure Boot CA</div><div class=\"small\">Loaded by the shim, which checks it against its own "
           "certificate</div>",
           "<h3>&lt;b&gt;Windows 10&lt;/b&gt;</h3>",
           "<span class=\"pill good\">2023 ready</span></div><div class=\"small\">Signed by: Windows UEFI CA "
           "2023</div><div class=\"small\">2023 boot manager</div>",
           "<h3>Memtest</h3>\n<div class=\"small\">Not checked yet: run tarnbeck --refresh-media.</div>",
       })
    EXPECT_NE(page.find(part), std::string::npos) << part;
  // The other two files, one without a verdict and one ready, must not be highlighted.
  EXPECT_EQ(occurrences(page, "sb-item attention"), 1u);

  // With no secure_boot member at all, the card still appears, with a good badge and its
  // placeholder.
  const std::string empty = render_dashboard(empty_server());
  EXPECT_NE(empty.find("<span class=\"pill good\">Nothing to act on</span>"), std::string::npos);
  EXPECT_NE(empty.find("No boot programs are installed."), std::string::npos);
}

}  // namespace
}  // namespace tarnbeck
