/*
 * Checks the wording of the remedies that error messages offer, on Windows and on Linux. The first
 * test walks two parallel arrays, comparing the Windows sentences exactly and testing the Linux
 * ones for what they must and must not contain. The second covers the form used inside a longer
 * message.
 */
#include "base/remedy.h"

#include <gtest/gtest.h>

namespace tarnbeck {
namespace {

TEST(RemedyText, WindowsKeepsItsCommandFilesAndLinuxNamesTheCommandLine) {
  const Remedy all[] = {Remedy::configure_address,      Remedy::retry_boot_files,   Remedy::free_the_ports,
                        Remedy::repair_share_for_media, Remedy::refresh_media,      Remedy::repair_share_on_server,
                        Remedy::import_media_at_client, Remedy::add_tool_at_client, Remedy::update_boot_files};
  // Paired with `all` by position, and the loop's bound comes from `all`, so a new remedy needs
  // its sentence at the same index here; a shorter list would be read past its end.
  const char* const windows[] = {"Run Configure-Tarnbeck.cmd.",
                                 "You may retry with Update-BootFiles.cmd.",
                                 "Stop iVentoy/Serva and run Start-Tarnbeck.cmd as Administrator.",
                                 "Run Repair-WindowsShare.cmd before using this installer.",
                                 "Run Refresh-WindowsMedia.cmd first.",
                                 "Run Repair-WindowsShare.cmd on the Tarnbeck server.",
                                 "Use Import Windows media in Tarnbeck Desktop.",
                                 "Use Add diagnostic tool to import a WinPE WIM, compatible ISO, or signed EFI file.",
                                 "Run Update Files in Tarnbeck Desktop."};
  for (std::size_t i = 0; i < std::size(all); ++i) {
    EXPECT_EQ(remedy_text(all[i], true), windows[i]);
    std::string linux_text = remedy_text(all[i], false);
    EXPECT_NE(linux_text.find("tarnbeck"), std::string::npos) << linux_text;
    EXPECT_EQ(linux_text.find(".cmd"), std::string::npos) << linux_text;
    EXPECT_EQ(linux_text.find("Administrator"), std::string::npos) << linux_text;
    EXPECT_EQ(linux_text.find("Desktop"), std::string::npos) << linux_text;
    // Every command it names changes the state under /var/lib/tarnbeck, which only root may.
    for (std::size_t at = linux_text.find("tarnbeck --"); at != std::string::npos;
         at = linux_text.find("tarnbeck --", at + 1))
      EXPECT_TRUE(at >= 5 && linux_text.compare(at - 5, 5, "sudo ") == 0) << linux_text;
  }
}

TEST(RemedyText, AClauseFollowsAColon) {
  // The clause is the sentence with its first letter lowered and the full stop dropped; later
  // capitals, as in "Update Files", stay.
  EXPECT_EQ(remedy_clause(Remedy::update_boot_files, false), "run sudo tarnbeck --install-boot-files");
  EXPECT_EQ(remedy_clause(Remedy::update_boot_files, true), "run Update Files in Tarnbeck Desktop");
}

}  // namespace
}  // namespace tarnbeck
