/*
 * Runs the base and the extended server app inside a temporary app folder and checks what start()
 * leaves on disk, what stop() removes and which members the status document holds. TempAppDir is
 * declared before the app in each test, because the apps find their paths through it and it must
 * outlive them. The network services stay off through quiet_config(), except that the last test
 * turns ProxyDHCP on to reach a bad setting.
 */
#include "app/supervisor.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "signatures/pe_signatures.h"
#include "signatures/secure_boot_readiness.h"

#include "platform/process_info.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

using testing::TempAppDir;

// Switches off the three network services, the dashboard and the ISO import, so that a test can
// call start() without their side effects. The fixed server_ip comes back in the expected chain
// address and share path below, so changing it here means changing those too.
Config quiet_config() {
  Config config = default_config();
  config["server_ip"] = "0.0.0.0";
  for (const char* key : {"enable_http", "enable_tftp", "enable_proxy_dhcp", "open_dashboard", "auto_import_isos"})
    config[key] = false;
  return config;
}

TEST(Supervisor, StartPreparesTokenFoldersAutoexecAndPidFileAndStopIsRepeatable) {
  TempAppDir dir;
  ExtendedTarnbeckApp app(quiet_config());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data/http"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data/tftp"));
  app.start();
  // load_config() knows nothing of the running app, so the token must have reached the stored
  // configuration and not just the app's own settings.
  EXPECT_EQ(load_config()["report_token"].get<std::string>().size(), 43u);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data/http/packages"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data/deployments"));
  // quiet_config() sets no port, so 8080 is the default one.
  EXPECT_NE(dir.read("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe").find("chain http://0.0.0.0:8080/"),
            std::string::npos);
  EXPECT_EQ(dir.read("tarnbeck.pid"), std::to_string(platform::current_process_id()));
  app.stop();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "tarnbeck.pid"));
  // The PID file is already gone here; the second call passes by not throwing.
  app.stop();
}

TEST(Supervisor, StatusDocumentTellsWhoSignedTheBootProgramsAndTheImagesBootManagers) {
  TempAppDir dir;
  dir.write("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi",
            read_file(std::filesystem::path(TARNBECK_SIGNED_PE_FILES) / "shim-2011.efi"));
  dir.write("data/http/images/win10/boot.wim", "wim");
  // boot.wim holds just the text "wim", so the verdict expected for win10 can come only from this
  // record, which is built from a real signed file and stored in image.json.
  CheckedFile boot_manager{"boot.wim: Windows/Boot/EFI/bootmgfw.efi", "network boot manager",
                           JudgedAs::windows_boot_manager,
                           read_pe_signatures(std::filesystem::path(TARNBECK_SIGNED_PE_FILES) / "bootmgr-2011.efi")};
  JsonObject record = {{"name", "Windows 10"}, {"type", "windows_media"}};
  record["secure_boot"] = {{"checked", "2026-12-01T10:00:00"}, {"files", {checked_file_json(boot_manager)}}};
  dir.write("data/http/images/win10/image.json", record.dump());
  // This image gets no image.json and so has no recorded check. It is written last but expected at
  // index 0, ahead of win10.
  dir.write("data/http/images/never/boot.wim", "wim");
  ExtendedTarnbeckApp app(quiet_config());
  const JsonObject secure_boot = app.status()["secure_boot"];
  EXPECT_EQ(secure_boot["attention"], 2) << secure_boot.dump(2);
  EXPECT_EQ(secure_boot["boot_programs"][0]["file"], "ipxeboot/x86_64-sb/ipxe-shim.efi");
  EXPECT_EQ(secure_boot["boot_programs"][0]["readiness"], "2011 only: refused by PCs that trust only the 2023 CA");
  EXPECT_EQ(secure_boot["images"][0]["checked"], "") << "an image never checked says so";
  EXPECT_EQ(secure_boot["images"][1]["id"], "win10");
  EXPECT_EQ(secure_boot["images"][1]["files"][0]["signers"], "Windows Production PCA 2011");
  EXPECT_EQ(secure_boot["images"][1]["files"][0]["verdict"], "2011 only");
}

TEST(Supervisor, StatusDocumentMembersInOrderWithFreshShareSettings) {
  TempAppDir dir;
  ExtendedTarnbeckApp app(quiet_config());
  // Written after the app took its settings, so "Media$" and the inbox can appear in the status
  // only if status() reads the file again. The relative "inbox" must come out as a path under the
  // app folder.
  dir.write("config.json", R"({"smb_share_name": "Media$", "auto_import_isos": false, "iso_inbox": "inbox"})");
  dir.write("data/windows/.share-ready.json", "{}");
  JsonObject status = app.status();
  std::vector<std::string> keys;
  for (auto& [key, value] : status.items()) keys.push_back(key);
  // Comparing vectors pins the order as well as the names: a member added, dropped or moved in the
  // document has to be changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"name",
                                            "suite_name",
                                            "version",
                                            "server_ip",
                                            "http_url",
                                            "tftp_port",
                                            "proxy_dhcp",
                                            "boot_file",
                                            "signed_ipxe_present",
                                            "wimboot_present",
                                            "share_ready",
                                            "share_unc",
                                            "iso_inbox",
                                            "auto_import_isos",
                                            "profile_count",
                                            "bundle_count",
                                            "report_count",
                                            "recent_reports",
                                            "halcrest_sync",
                                            "halcrest_job_count",
                                            "images",
                                            "secure_boot",
                                            "uptime_seconds",
                                            "architectures",
                                            "http_boot",
                                            "firmware_driver_clients",
                                            "clients"}));
  EXPECT_EQ(status["clients"], JsonObject({{"count", 0}, {"diagnosed", 0}}));
  EXPECT_EQ(status["share_unc"], "\\\\0.0.0.0\\Media$");
  EXPECT_EQ(status["share_ready"], true);
  EXPECT_EQ(status["iso_inbox"], path_text(dir.path() / "inbox"));
  EXPECT_EQ(status["proxy_dhcp"], false);

  // The base document is no mere prefix of the extended one: it lacks suite_name, for example, and
  // has images directly after share_unc.
  TarnbeckApp base(quiet_config());
  JsonObject base_status = base.status();
  keys.clear();
  for (auto& [key, value] : base_status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "server_ip", "http_url", "tftp_port", "proxy_dhcp",
                                            "boot_file", "signed_ipxe_present", "wimboot_present", "share_ready",
                                            "share_unc", "images", "uptime_seconds"}));
}

TEST(Supervisor, AnArchitectureThatIsNoNumberFailsTheStart) {
  TempAppDir dir;
  Config config = quiet_config();
  config["enable_proxy_dhcp"] = true;
  // 7 is a usable number and "x64" is not, so one bad entry among good ones must be enough to
  // fail.
  config["supported_architectures"] = {7, "x64"};
  ExtendedTarnbeckApp app(config);
  try {
    app.start();
    FAIL() << "started";
  } catch (const ServiceStartError&) {
    // Handlers are tried in order, so this one stands first: a ServiceStartError that is also a
    // std::runtime_error would otherwise pass as the plain error.
    FAIL() << "reported as a start failure (exit code 3) instead of a plain error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("supported_architectures"), std::string::npos);
  }
}

}  // namespace
}  // namespace tarnbeck
