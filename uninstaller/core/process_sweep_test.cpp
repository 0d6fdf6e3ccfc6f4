#include "core/process_sweep.h"

#include <gtest/gtest.h>

namespace tarnbeck::uninstaller {
namespace {

constexpr unsigned long self = 400;

struct Case {
  ProcessView process;
  bool swept;
};

TEST(ProcessSweep, EndsWhatRunsFromTheInstallRootOrNamesTheEngine) {
  const Case cases[] = {
      {{100, R"(C:\Tarnbeck\tarnbeck.exe)", R"("C:\Tarnbeck\tarnbeck.exe" --serve)"}, true},
      {{101, R"(c:\TARNBECK\tools\helper.exe)", ""}, true},
      {{102, R"(C:\Tarnbeck\data\repair-utilities\tool.exe)", ""}, true},
      // A wizard console running the engine through cmd.exe names it on its command line.
      {{103, R"(C:\Windows\System32\cmd.exe)", R"(cmd.exe /K "C:\Tarnbeck\tarnbeck.exe" --profile-wizard)"}, true},
      {{104, R"(C:\Windows\System32\conhost.exe)", R"(conhost.exe c:\tarnbeck\TARNBECK.EXE)"}, true},
      // An image whose path cannot be read is still caught by its command line.
      {{105, "", R"(C:\Tarnbeck\tarnbeck.exe --serve)"}, true},
      // The uninstaller itself, even when it lies in the install root.
      {{self, R"(C:\Tarnbeck\Uninstall-Tarnbeck.exe)", R"("C:\Tarnbeck\Uninstall-Tarnbeck.exe")"}, false},
      // Neighbours with a similar name are not below the install root.
      {{106, R"(C:\Tarnbeck2\tarnbeck.exe)", R"(C:\Tarnbeck2\tarnbeck.exe)"}, false},
      {{107, R"(C:\TarnbeckOld\x.exe)", ""}, false},
      {{108, R"(C:\Tarnbeck)", ""}, false},
      // Another folder's program mentioning the install root but not the engine program.
      {{109, R"(C:\Windows\explorer.exe)", R"(explorer.exe C:\Tarnbeck\logs)"}, false},
      {{110, R"(C:\Windows\System32\services.exe)", ""}, false},
      {{111, "", ""}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_swept(c.process, self), c.swept) << c.process.pid;
}

}  // namespace
}  // namespace tarnbeck::uninstaller
