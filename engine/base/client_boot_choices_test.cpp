/*
 * Checks that the choices survive in their file, that two objects on the same file see and keep
 * each other's changes, and that the limit drops the oldest entry. The objects server and command
 * stand for two processes: they share nothing but the file.
 */
#include "base/client_boot_choices.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/json_files.h"
#include "base/paths.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

ClientBootChoice snponly(const std::string& time) {
  return {BootDriver::snponly, "iPXE did not start on this network card", time, false};
}

TEST(ClientBootChoices, KeptInTheirFileAndReadAgainWhenItChanges) {
  testing::TempAppDir dir;
  const auto file = dir.path() / "data/client-boot.json";
  ClientBootChoices server(file);
  // Given in lower case with dashes, stored under the upper-case form with colons.
  server.set("aa-bb-cc-dd-ee-01", snponly("2026-03-02T14:05:09Z"));
  const JsonObject stored = load_json_object(file);
  EXPECT_EQ(stored["clients"]["AA:BB:CC:DD:EE:01"], JsonObject({{"program", "snponly"},
                                                                {"reason", "iPXE did not start on this network card"},
                                                                {"time_utc", "2026-03-02T14:05:09Z"},
                                                                {"set_by", "engine"}}));

  // The command line writes beside a running server: each keeps the other's choices, and the
  // server sees the command's at its next request.
  ClientBootChoices command(file);
  command.set("AA:BB:CC:DD:EE:02",
              ClientBootChoice{BootDriver::ipxe, "set with tarnbeck --client-boot ipxe", "2026-03-02T14:06:00Z", true});
  auto seen = server.find("aa:bb:cc:dd:ee:02");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->driver, BootDriver::ipxe);
  EXPECT_TRUE(seen->by_technician);
  // The server reads the file before it writes, so the command's entry for 02 stays, which the
  // restart below confirms.
  server.set("AA:BB:CC:DD:EE:03", snponly("2026-03-02T14:07:00Z"));
  EXPECT_TRUE(command.find("AA:BB:CC:DD:EE:03"));
  command.set("AA:BB:CC:DD:EE:01", std::nullopt);
  EXPECT_FALSE(server.find("AA:BB:CC:DD:EE:01"));
  // 01 was cleared and 02 is ipxe, which leaves 03.
  EXPECT_EQ(server.count(BootDriver::snponly), 1u);

  // A restart reads them back; entries edited beyond reading are no choice.
  JsonObject edited = load_json_object(file);
  edited["clients"]["not a mac"] = {{"program", "snponly"}};
  edited["clients"]["AA:BB:CC:DD:EE:04"] = {{"program", "ipxe-turbo"}};
  save_json_object(file, edited);
  // The new object starts with an empty map; its first find() fills it from the file.
  ClientBootChoices restarted(file);
  EXPECT_TRUE(restarted.find("AA:BB:CC:DD:EE:02"));
  EXPECT_TRUE(restarted.find("AA:BB:CC:DD:EE:03"));
  EXPECT_FALSE(restarted.find("AA:BB:CC:DD:EE:04"));
  // Four digits are no address, so set() throws before it touches the file.
  EXPECT_THROW(restarted.set("AA:BB", snponly("x")), std::runtime_error);
}

TEST(ClientBootChoices, AtMostTheLimitTheOldestDroppedFirst) {
  testing::TempAppDir dir;
  ClientBootChoices choices(dir.path() / "client-boot.json");
  JsonObject clients = JsonObject::object();
  // Fills the file to its limit with times one second apart: n = 0 is the oldest, and n = 4095
  // gives 02:00:00:00:0F:FF at 01:08:15. Going through set() would read and write the file 4096
  // times.
  for (std::size_t n = 0; n < ClientBootChoices::max_entries; ++n) {
    char mac[32], time[32];
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02zX:%02zX", n / 256, n % 256);
    std::snprintf(time, sizeof time, "2026-03-02T%02zu:%02zu:%02zuZ", n / 3600, n / 60 % 60, n % 60);
    clients[mac] = {{"program", "snponly"}, {"reason", "r"}, {"time_utc", time}, {"set_by", "engine"}};
  }
  save_json_object(dir.path() / "client-boot.json", {{"clients", clients}});
  // Entry 4097 makes set() drop one, the entry with the earliest time.
  choices.set("AA:00:00:00:00:01", snponly("2026-12-31T00:00:00Z"));
  EXPECT_EQ(load_json_object(dir.path() / "client-boot.json")["clients"].size(), ClientBootChoices::max_entries);
  EXPECT_FALSE(choices.find("02:00:00:00:00:00")) << "the oldest went";
  EXPECT_TRUE(choices.find("02:00:00:00:00:01"));
  EXPECT_TRUE(choices.find("AA:00:00:00:00:01"));
}

}  // namespace
}  // namespace tarnbeck
