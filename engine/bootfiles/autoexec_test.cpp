/*
 * Calls write_autoexec in a temporary application folder and reads the written files back. The
 * tests fix the exact script text, the way the configured root and port are followed, and the
 * spread to all architecture folders.
 */
#include <gtest/gtest.h>

#include "bootfiles/boot_files.h"
#include "base/paths.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

TEST(WriteAutoexec, WritesTheEightLinesForTheAddressAndHttpPort) {
  testing::TempAppDir dir;
  Config config = default_config();
  config["http_port"] = 8080;
  // The old file is longer than the new script, so any bytes left over from it would show in the
  // comparison.
  dir.write("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe",
            "placeholder from the payload, longer than the script will be" + std::string(400, '#'));
  std::filesystem::path written = write_autoexec(config, "192.168.1.10");
  EXPECT_EQ(written, dir.path() / "data" / "tftp" / "ipxeboot" / "x86_64-sb" / "autoexec.ipxe");
  EXPECT_EQ(read_file(written),
            "#!ipxe\n"
            "echo Tarnbeck: configuring network...\n"
            "dhcp || goto failed\n"
            "chain http://192.168.1.10:8080/boot/menu.ipxe?platform=${platform}&arch=${buildarch} || goto failed\n"
            ":failed\n"
            "echo Tarnbeck could not load the boot menu.\n"
            "echo Check the server, firewall and network cable.\n"
            "shell\n");
}

TEST(WriteAutoexec, CreatesTheFolderAndFollowsTheConfiguredRootAndPort) {
  testing::TempAppDir dir;
  Config config = default_config();
  // The backslash must act as a separator: the expected path has "elsewhere" and "tftp" as two
  // folders. The port is given as text here and as a number in the first test, and both forms must
  // work.
  config["tftp_root"] = "elsewhere\\tftp";
  config["http_port"] = "9090";
  std::filesystem::path written = write_autoexec(config, "10.0.0.5");
  EXPECT_EQ(written, dir.path() / "elsewhere" / "tftp" / "ipxeboot" / "x86_64-sb" / "autoexec.ipxe");
  EXPECT_NE(read_file(written).find("chain http://10.0.0.5:9090/boot/menu.ipxe?platform=${platform}&arch=${buildarch} "
                                    "|| goto failed\n:failed\n"),
            std::string::npos);
}

TEST(WriteAutoexec, EveryInstalledArchitectureFolderGetsTheScript) {
  testing::TempAppDir dir;
  Config config = default_config();
  // These files only serve to create their folders. "bios" lacks the "-sb" ending and must get the
  // script all the same.
  dir.write("data/tftp/ipxeboot/arm64-sb/ipxe-shim.efi", "shim");
  dir.write("data/tftp/ipxeboot/bios/undionly.kpxe", "undi");
  const std::string x64 = read_file(write_autoexec(config, "10.0.0.5"));
  for (const char* folder : {"arm64-sb", "bios"})
    EXPECT_EQ(read_file(dir.path() / "data" / "tftp" / "ipxeboot" / folder / "autoexec.ipxe"), x64) << folder;
}

}  // namespace
}  // namespace tarnbeck
