/*
 * Pins the generated PowerShell text from two sides: the quoting of single values, and scripts
 * built from one shared profile. That profile's name holds an apostrophe, so the script tests
 * cover the quoting as well. One script is compared in full with a golden file, while the others
 * are searched for single lines and so do not depend on the rest of the text.
 */
#include "boot/postinstall_script.h"

#include <gtest/gtest.h>

#include "test_support/golden_file.h"

namespace tarnbeck {
namespace {

using testing::read_golden;

TEST(PsSingle, DoublesEveryKindOfSingleQuote) {
  // Quotes double and the outer pair is added: the two quotes of the third case become four, then
  // six. U+2020 lies outside the doubled range and stays single.
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"O'Brien PC", "'O''Brien PC'"},
      {"''", "''''''"},
      {"$env:X \"y\" `z", "'$env:X \"y\" `z'"},
      {"O\u2019Brien \u2018a\u201A\u201B", "'O\u2019\u2019Brien \u2018\u2018a\u201A\u201A\u201B\u201B'"},
      {"\u00FC\u2020", "'\u00FC\u2020'"},
  };
  for (const auto& [value, literal] : cases) EXPECT_EQ(_ps_single(value), literal) << value;
}

InstallProfile shop_profile() {
  InstallProfile profile;
  profile.profile_id = "win11-o-brien-pc";
  profile.name = "O'Brien PC";
  profile.media_id = "win11";
  profile.edition_name = "Windows 11 Pro";
  profile.job_reference = "JOB-1042";
  return profile;
}

TEST(PostinstallScript, MatchesItsGoldenFile) {
  AppBundle bundle;
  bundle.bundle_id = "workshop-essentials";
  bundle.name = "Workshop Essentials";
  const std::string script =
      generate_postinstall_ps1(Settings(), "192.168.50.10", shop_profile(), bundle, "tok3n-value-0123456789abcdef");
  EXPECT_EQ(script, read_golden(__FILE__, "postinstall_bundle.ps1"));
}

TEST(PostinstallScript, SuiteJobWithoutBundleOrReport) {
  InstallProfile profile = shop_profile();
  profile.collect_report = false;
  profile.halcrest_job_id = "J-1";
  profile.halcrest_repair_id = 77;
  const std::string script = generate_postinstall_ps1(Settings(), "10.0.0.5", profile, std::nullopt, "t");
  // The line feeds around each text make it match a whole line, not a part of a longer one.
  for (const char* line :
       {"\n$BundleId = ''\n", "\n$BundleName = ''\n", "\n$CollectReport = $false\n", "\n$HalcrestJobId = 'J-1'\n",
        "\n$HalcrestRepairId = '77'\n", "\n$BaseUrl = 'http://10.0.0.5:8080'\n", "\n$ProfileName = 'O''Brien PC'\n"})
    EXPECT_NE(script.find(line), std::string::npos) << line;
  // A profile that sets no repair id gives the text '0', not an empty literal.
  EXPECT_NE(generate_postinstall_ps1(Settings(), "10.0.0.5", shop_profile(), std::nullopt, "t")
                .find("\n$HalcrestRepairId = '0'\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnbeck
