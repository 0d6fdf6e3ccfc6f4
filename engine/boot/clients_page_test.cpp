/*
 * Tests the Clients page by rendering small JSON documents and searching the HTML for exact
 * fragments. The helpers client and step supply a complete client and a plain step, and each test
 * overrides the members it is about. The tests cover the normal content, the figures of a
 * transfer, the escaping of text from clients and the size limit with a full list.
 */
#include "boot/clients_page.h"

#include <gtest/gtest.h>

namespace tarnbeck {
namespace {

// The diagnosis decides whether the row is stuck. The total is 14 however many steps are passed
// in, so a shorter list that is not empty gives a "Last ... of 14 steps" summary.
JsonObject client(const std::string& stage, const std::string& diagnosis, JsonObject steps) {
  return {{"id", 3},
          {"mac", "AA:BB:CC:DD:EE:FF"},
          {"ip", "10.0.0.5"},
          {"architecture", 7},
          {"architecture_name", "x64 UEFI"},
          {"client", "ipxe"},
          {"boot_program", "ipxeboot/x86_64-sb/ipxe-shim.efi"},
          {"last_seen_local", "2026-03-02 15:06:09"},
          {"seconds_since_last_step", 250},
          {"stage", stage},
          {"steps", steps},
          {"steps_total", 14},
          {"diagnosis", diagnosis}};
}

// Has no bytes or size, so it shows no progress bar until a test adds them.
JsonObject step(const std::string& text) {
  return {{"time_utc", "2026-03-02T14:05:09Z"}, {"time_local", "15:05:09"}, {"text", text}};
}

TEST(ClientsPage, ShowsWhoTheClientIsWhereItStoppedAndHowLongAgo) {
  JsonObject steps = JsonObject::array();
  JsonObject menu = step("menu");
  menu["count"] = 3;
  steps.push_back(menu);
  steps.push_back(step("image win11 edition 6"));
  JsonObject stopped = step("boot.wim 312.0 MB of 480.0 MB, stopped");
  // 327155712 is 312 * 1048576 and 503316480 is 480 * 1048576, which gives "312.0 MB of 480.0 MB"
  // and exactly 65 %.
  stopped["bytes"] = 327155712;
  stopped["size"] = 503316480;
  steps.push_back(stopped);
  JsonObject document = {{"clients", JsonObject::array()}};
  document["clients"].push_back(client("image", "the transfer stopped at 65 %: the client lost the network", steps));
  // The second client has no diagnosis and no steps, so it covers the row that is not stuck, and
  // it alone carries the names of the PC.
  JsonObject reported = client("reported", "", JsonObject::array());
  reported["computer_name"] = "BENCH-PC";
  reported["model"] = "Desk 9";
  reported["serial_number"] = "SN123";
  document["clients"].push_back(reported);
  const std::string page = render_clients_page(document, "0.8.13");
  // The fragments include the markup around the texts, so a change to a tag, a class or a
  // separator in the page has to be made here as well.
  for (const char* part : {
           "<meta http-equiv=\"refresh\" content=\"5\">",
           "<a href=\"/\">Dashboard</a><a class=\"active\" href=\"/clients\">Clients</a>",
           "<tr class=\"stuck\">",
           "<span class=\"pill stage image\">Image</span>",
           "<span class=\"pill stage reported\">Reported</span>",
           "<div class=\"small\">10.0.0.5 &middot; x64 UEFI &middot; iPXE</div>",
           "<div class=\"small\">boot program <bdi>ipxeboot/x86_64-sb/ipxe-shim.efi</bdi></div>",
           "<bdi>boot.wim 312.0 MB of 480.0 MB, stopped</bdi><div class=\"small\">stopped 4 min ago &middot; "
           "2026-03-02 15:06:09</div>",
           "<details><summary>Last 3 of 14 steps</summary><ol class=\"steps\"><li><small>15:05:09</small> "
           "<bdi>menu</bdi> <b class=\"count\">&times;3</b></li>",
           "<progress max=\"100\" value=\"65\"></progress><div class=\"small\">312.0 MB of 480.0 MB (65 %)</div>",
           "<span class=\"diagnosis\"><bdi>the transfer stopped at 65 %: the client lost the network</bdi></span>",
           "<div class=\"mac\">AA:BB:CC:DD:EE:FF</div>",
           "<div class=\"pc\"><bdi>BENCH-PC</bdi> &middot; <bdi>Desk 9</bdi> &middot; serial <bdi>SN123</bdi></div>",
       })
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<form"), std::string::npos);
}

TEST(ClientsPage, ARunningTransferShowsItsRateAndTimeLeftAndPercentagesStayInRange) {
  // In the first case 30,000,000 bytes remain at 2,500,000 a second, hence 12 s. The second has
  // more bytes than its size and would be 150 % without the clamp. The third has size zero, which
  // counts as complete.
  const struct {
    std::uint64_t bytes, size;
    const char* shown;
  } cases[] = {
      {10'000'000, 40'000'000,
       "value=\"25\"></progress><div class=\"small\">9.5 MB of 38.1 MB (25 %), 2.4 MB/s, 12 s left"},
      {1500, 1000, "value=\"100\"></progress>"},
      {0, 0, "value=\"100\"></progress>"},
  };
  for (const auto& c : cases) {
    JsonObject live = step("boot.wim, sending");
    live["bytes"] = c.bytes;
    live["size"] = c.size;
    live["live"] = true;
    // Only the running transfer gets a rate; in the other cases the text ends after the
    // percentage.
    if (c.size == 40'000'000) {
      live["bytes_per_second"] = 2'500'000;
      live["seconds_left"] = 12;
    }
    JsonObject document = {{"clients", JsonObject::array({client("image", "", JsonObject::array({live}))})}};
    const std::string page = render_clients_page(document, "1");
    EXPECT_NE(page.find(c.shown), std::string::npos) << c.shown;
  }
}

TEST(ClientsPage, EscapesEveryClientTextAndSaysWhenThereAreNone) {
  JsonObject steps = JsonObject::array();
  steps.push_back({{"time_local", "<t>"}, {"text", "TFTP <img src=x onerror=alert(1)>.efi not found"}});
  // The stage itself is a tag here, to show that it reaches neither the badge text nor the class.
  JsonObject hostile = client("<b>", "\"'&<>", steps);
  hostile["mac"] = "<script>";
  hostile["computer_name"] = "<i>PC</i>";
  hostile["last_seen_local"] = "<u>";
  hostile["architecture_name"] = "<s>";
  JsonObject document = {{"clients", JsonObject::array({hostile})}};
  const std::string page = render_clients_page(document, "<v>");
  // The page writes none of these itself: its own tags are "<bdi>", "<b class=" and "<small>",
  // which do not contain "<b>" or "<s>". A match can therefore only come from text that was not
  // escaped.
  for (const char* raw : {"<script", "<img", "<i>", "<b>", "<v>", "<t>", "<u>", "<s>"})
    EXPECT_EQ(page.find(raw), std::string::npos) << raw;
  EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot;&#x27;&amp;&lt;&gt;"), std::string::npos) << "the diagnosis, escaped";
  EXPECT_NE(page.find("<span class=\"pill stage unknown\">Unknown</span>"), std::string::npos)
      << "a stage outside the list never reaches a class attribute";

  const std::string empty = render_clients_page({{"clients", JsonObject::array()}}, "1");
  EXPECT_NE(empty.find("No client has asked this server to boot since it started."), std::string::npos);
}

// 256 clients with ten steps each: with the texts a cart of PCs gives, every row keeps its step
// list; with the longest texts the store keeps, the page stays within its size, every client
// keeps its row, and the rows at the top keep their step lists.
TEST(ClientsPage, AFullListStaysWithinItsSize) {
  // The limit of 512 * 1024 bytes leaves 2048 for each of 256 clients. With 123 letters, ten steps
  // alone take about 2300 bytes, so not every list can fit; with 12 letters they take about 1200.
  for (const std::size_t word_length : {12, 123}) {
    SCOPED_TRACE(word_length);
    const std::string word(word_length, 'W');
    JsonObject document = {{"clients", JsonObject::array()}};
    for (int n = 0; n < 256; ++n) {
      JsonObject steps = JsonObject::array();
      for (int s = 0; s < 10; ++s) {
        JsonObject item = step("TFTP " + word + ".efi 1000 B of 2000 B, stopped");
        // A count above one adds the repeat badge to every step, which makes the lists longer.
        item["count"] = 2;
        item["bytes"] = 1000;
        item["size"] = 2000;
        steps.push_back(item);
      }
      JsonObject row = client("boot-program", "the transfer stopped at 50 %: the client lost the network", steps);
      for (const char* key : {"computer_name", "manufacturer", "model", "serial_number"}) row[key] = word;
      document["clients"].push_back(row);
    }
    const std::string page = render_clients_page(document, "1");
    EXPECT_LE(page.size(), clients_page_limit);
    // Counts matches by searching again one character after each hit.
    auto count = [&](const std::string& part) {
      std::size_t found = 0;
      for (std::size_t at = page.find(part); at != std::string::npos; at = page.find(part, at + 1)) ++found;
      return found;
    };
    // Every client has a diagnosis, so the stuck class marks each row exactly once.
    EXPECT_EQ(count("<tr class=\"stuck\">"), 256u) << "every client keeps its row";
    if (word_length < 100) {
      EXPECT_GT(count("<details>"), 192u) << "most rows keep their steps";
    } else {
      EXPECT_GT(count("<details>"), 20u) << "the first rows keep their steps";
      // Fewer lists than clients proves that the limit took effect; without this the long case
      // could pass with every list in place.
      EXPECT_LT(count("<details>"), 256u);
      // The first list has to come before the first row that starts in the second half of the
      // page.
      EXPECT_LT(page.find("<details>"), page.find("<tr class=\"stuck\">", page.size() / 2)) << "at the top";
    }
  }
}

}  // namespace
}  // namespace tarnbeck
