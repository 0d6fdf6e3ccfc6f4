#include "boot/clients_page.h"

#include <gtest/gtest.h>

namespace tarnbeck {
namespace {

JsonObject client(const std::string& stage, const std::string& diagnosis, JsonObject steps) {
  return {{"mac", "AA:BB:CC:DD:EE:FF"}, {"ip", "10.0.0.5"}, {"architecture", 7},
          {"client", "ipxe"},           {"stage", stage},   {"steps", steps},
          {"diagnosis", diagnosis}};
}

TEST(ClientsPage, ShowsStageLastStepProgressAndDiagnosisAndRefreshesItself) {
  JsonObject steps = JsonObject::array();
  steps.push_back({{"time_utc", "2026-03-02T14:05:09Z"}, {"text", "image win11 edition 6"}});
  steps.push_back({{"time_utc", "2026-03-02T14:06:09Z"},
                   {"text", "boot.wim 312.0 MB of 480.0 MB, stopped"},
                   {"bytes", 327155712},
                   {"size", 503316480}});
  JsonObject document = {{"clients", JsonObject::array()}};
  document["clients"].push_back(client("image", "the transfer stopped at 65 %: the client lost the network", steps));
  document["clients"].push_back(client("reported", "", JsonObject::array()));
  const std::string page = render_clients_page(document, "0.8.13");
  for (const char* part : {
           "<meta http-equiv=\"refresh\" content=\"5\">",
           "<a href=\"/\">Dashboard</a><a class=\"active\" href=\"/clients\">Clients</a>",
           "<span class=\"pill stage image\">Image</span>",
           "<span class=\"pill stage reported\">Reported</span>",
           "boot.wim 312.0 MB of 480.0 MB, stopped<div class=\"small\">2026-03-02T14:06:09Z</div>",
           "<progress max=\"100\" value=\"65\"></progress><div class=\"small\">312.0 MB of 480.0 MB (65 %)</div>",
           "<span class=\"diagnosis\">the transfer stopped at 65 %: the client lost the network</span>",
           "<div class=\"mac\">AA:BB:CC:DD:EE:FF</div>",
       })
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<form"), std::string::npos);
}

TEST(ClientsPage, EscapesEveryClientTextAndSaysWhenThereAreNone) {
  JsonObject steps = JsonObject::array();
  steps.push_back({{"time_utc", "<t>"}, {"text", "TFTP <img src=x onerror=alert(1)>.efi not found"}});
  JsonObject hostile = client("<b>", "\"'&<>", steps);
  hostile["mac"] = "<script>";
  hostile["computer_name"] = "<i>PC</i>";
  JsonObject document = {{"clients", JsonObject::array({hostile})}};
  const std::string page = render_clients_page(document, "<v>");
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<v>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.find("&quot;&#x27;&amp;&lt;&gt;"), std::string::npos) << "the diagnosis, escaped";
  EXPECT_NE(page.find("<span class=\"pill stage unknown\">Unknown</span>"), std::string::npos)
      << "a stage outside the list never reaches a class attribute";

  const std::string empty = render_clients_page({{"clients", JsonObject::array()}}, "1");
  EXPECT_NE(empty.find("No client has asked this server to boot since it started."), std::string::npos);
}

}  // namespace
}  // namespace tarnbeck
