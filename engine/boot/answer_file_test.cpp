/*
 * Tests both stages of an answer file: building the text from settings and account values, then
 * rendering the stored text for one PC. The build tests compare whole documents with golden files
 * and look for single elements that depend on the mode or on escaping. Most render tests take
 * their input from build_unattend_xml, which also keeps the two stages in step, since rendering
 * finds its places by exact text. Small handwritten documents cover older, edited and broken
 * files.
 */
#include "boot/answer_file.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/xml_check.h"
#include "test_support/golden_file.h"

namespace tarnbeck {
namespace {

using testing::read_golden;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// These compare the complete text, so any change to the builder's output, indentation included,
// needs new golden files. The guided call relies on the default arguments: no account, but the
// post-install command is present.
TEST(UnattendXml, BothModesMatchTheirGoldenFiles) {
  Settings settings;
  EXPECT_EQ(build_unattend_xml(settings, 6, "guided"), read_golden(__FILE__, "unattend_guided.xml"));
  EXPECT_EQ(build_unattend_xml(settings, 6, "clean_disk0", "RepairUser", "Kx7#pQ2!mZ9@aB4%cD8e", "BENCH-07", true),
            read_golden(__FILE__, "unattend_clean_disk0.xml"));
}

TEST(UnattendXml, SectionsFollowModeAccountAndFirstLogon) {
  Settings settings;
  const std::string guided = build_unattend_xml(settings, 3, "guided", "", "", "", false);
  // With no account and post-install switched off, each optional section must be missing.
  for (const char* absent :
       {"<DiskConfiguration>", "<ImageInstall>", "<UserAccounts>", "<AutoLogon>", "<FirstLogonCommands>"})
    EXPECT_FALSE(contains(guided, absent)) << absent;
  EXPECT_TRUE(contains(guided, "<ComputerName>*</ComputerName>"));

  const std::string clean = build_unattend_xml(settings, 3, "clean_disk0", "Tech", "pw", "", true);
  // The value 3 is the edition index passed to the builder, found again in the image's MetaData.
  for (const char* present : {"<DiskConfiguration>", "<ImageInstall>", "<UserAccounts>", "<AutoLogon>",
                              "<FirstLogonCommands>", "<Value>3</Value>", "<Username>Tech</Username>"})
    EXPECT_TRUE(contains(clean, present)) << present;
  // A guided answer file with an account names it, but never signs in by itself.
  const std::string guided_account = build_unattend_xml(settings, 3, "guided", "Tech", "pw");
  EXPECT_TRUE(contains(guided_account, "<UserAccounts>"));
  EXPECT_FALSE(contains(guided_account, "<AutoLogon>"));
}

// Each source of text gets characters that would break the markup if written raw. The input locale
// already looks escaped and must come out escaped a second time, and the locale would add an
// element of its own. Quotes and the UTF-8 letter stay unchanged, as element content allows both.
TEST(UnattendXml, HostileValuesStayWellFormedAndEscaped) {
  Config values = default_config();
  values["default_locale"] = "en-GB<x/>";
  values["default_input_locale"] = "0809:&amp;";
  values["default_timezone"] = "GMT ]]> \"Standard\" 'Time'";
  const std::string hostile = "Ad<m>&\"'\xC3\xBC]]>";
  const std::string xml = build_unattend_xml(Settings(values), 2, "clean_disk0", hostile, hostile + "pw", hostile);
  EXPECT_NO_THROW(platform::check_xml_well_formed(xml));
  EXPECT_TRUE(contains(xml, "<Name>Ad&lt;m&gt;&amp;\"'\xC3\xBC]]&gt;</Name>"));
  EXPECT_TRUE(contains(xml, "<UILanguage>en-GB&lt;x/&gt;</UILanguage>"));
  EXPECT_TRUE(contains(xml, "<InputLocale>0809:&amp;amp;</InputLocale>"));
  EXPECT_FALSE(contains(xml, "<x/>"));
  // A control character cannot appear in XML at all: the builder refuses the text.
  EXPECT_THROW(build_unattend_xml(Settings(values), 2, "clean_disk0", "a\x01", "pw"), std::runtime_error);
}

TEST(UnattendXml, CarriageReturnIsWrittenAsAReference) {
  // A parser reads a carriage return written as it is as a line feed, so a password holding one
  // would reach Windows Setup changed.
  const std::string xml = build_unattend_xml(Settings(), 2, "clean_disk0", "Tech\r\n", "pa\rss", "PC\r");
  // This covers the whole document, so the builder's own line ends must be plain line feeds as
  // well. The line feed in the user name is kept raw; only the carriage return becomes a
  // reference.
  EXPECT_FALSE(contains(xml, "\r"));
  EXPECT_TRUE(contains(xml, "<Value>pa&#13;ss</Value>"));
  EXPECT_TRUE(contains(xml, "<Name>Tech&#13;\n</Name>"));
  EXPECT_TRUE(contains(xml, "<ComputerName>PC&#13;</ComputerName>"));
  EXPECT_NO_THROW(platform::check_xml_well_formed(xml));
}

// An empty job selects the route by profile ID; any other value selects the job route.
InstallProfile profile_named(const std::string& id, const std::string& job = "") {
  InstallProfile profile;
  profile.profile_id = id;
  profile.halcrest_job_id = job;
  return profile;
}

TEST(RenderAnswerFile, FillsAddressRouteIdAndToken) {
  Settings settings;
  const std::string stored = build_unattend_xml(settings, 6, "guided");
  const std::string served =
      render_profile_answer_file(settings, "10.0.0.5", profile_named("win11-shop"), "\xEF\xBB\xBF" + stored, "token");
  // The port comes from the default settings, the route from a profile without a job.
  EXPECT_TRUE(contains(served, "'http://10.0.0.5:8080/boot/profile/win11-shop/postinstall.ps1'"));
  EXPECT_FALSE(contains(served, "{{"));
  // Searching backwards from position 0 can match only at the very start, so this proves that the
  // byte-order mark put in front was removed.
  EXPECT_EQ(served.rfind("<?xml", 0), 0u);

  const std::string legacy =
      "<?xml version=\"1.0\"?><a><b>{{TARNBECK_BASE_URL}}/boot/profile/{{PROFILE_ID}}/postinstall.ps1</b>"
      "<c>{{PROFILE_ID}} {{REPORT_TOKEN}}</c></a>";
  // The old path names the profile, yet it must turn into the job's route as a whole, while the
  // separate ID placeholder still yields p1. The token shows that filled-in values are escaped.
  EXPECT_EQ(render_profile_answer_file(settings, "10.0.0.5", profile_named("p1", "J-1"), legacy, "t<&>"),
            "<?xml version=\"1.0\"?><a><b>http://10.0.0.5:8080/boot/halcrest-job/J-1/postinstall.ps1</b>"
            "<c>p1 t&lt;&amp;&gt;</c></a>");
}

TEST(RenderAnswerFile, AValueThatReadsLikeAPlaceholderIsWrittenAsItIs) {
  // Values filled in earlier were searched again for the later placeholders, so an address or a
  // job ID spelt like a placeholder took the token or the ID in its place.
  const std::string stored =
      "<?xml version=\"1.0\"?><a><b>{{TARNBECK_BASE_URL}}/boot/{{PROFILE_ROUTE}}/postinstall.ps1</b>"
      "<c>{{PROFILE_ID}}</c><d>{{REPORT_TOKEN}}</d></a>";
  // Address, job ID and token are each spelt like the placeholder of another value. All three must
  // appear literally, which holds only if inserted text is not scanned again.
  EXPECT_EQ(render_profile_answer_file(Settings(), "{{PROFILE_ID}}", profile_named("p1", "{{REPORT_TOKEN}}"), stored,
                                       "{{PROFILE_ROUTE}}"),
            "<?xml version=\"1.0\"?><a><b>http://{{PROFILE_ID}}:8080/boot/halcrest-job/{{REPORT_TOKEN}}/postinstall.ps1"
            "</b><c>p1</c><d>{{PROFILE_ROUTE}}</d></a>");
}

// The stored file is written for x64 UEFI; it is served for the media's processor and, on a BIOS
// PC, with the same disk laid out as MBR. A file edited by hand keeps its own layout.
TEST(RenderAnswerFile, FollowsTheMediasProcessorAndTheClientsFirmware) {
  Settings settings;
  const std::string stored = build_unattend_xml(settings, 6, "clean_disk0", "Tech", "pw", "", true);
  const std::string uefi = render_profile_answer_file(settings, "10.0.0.5", profile_named("p1"), stored, "t");
  // Leaving the target out must equal amd64 with UEFI, the form in which the file was stored.
  EXPECT_EQ(uefi, render_profile_answer_file(settings, "10.0.0.5", profile_named("p1"), stored, "t", {"amd64", false}));
  for (const char* part : {"<Type>EFI</Type>", "<Type>MSR</Type>", "<Format>FAT32</Format>"})
    EXPECT_TRUE(contains(uefi, part)) << part;

  // Processor and firmware are changed together here to show that neither adjustment disturbs the
  // other.
  const std::string bios =
      render_profile_answer_file(settings, "10.0.0.5", profile_named("p1"), stored, "t", {"arm64", true});
  for (const char* absent : {"<Type>EFI</Type>", "<Type>MSR</Type>", "FAT32", "processorArchitecture=\"amd64\""})
    EXPECT_FALSE(contains(bios, absent)) << absent;
  EXPECT_TRUE(contains(bios, "processorArchitecture=\"arm64\""));
  // The layout as a sequence of elements, indentation aside.
  auto compact = [](const std::string& text) {
    // Drops each line feed and the spaces right after it. Spaces within a line remain, so the
    // attribute in the expected parts keeps its space.
    std::string squeezed;
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '\n') {
        while (at + 1 < text.size() && text[at + 1] == ' ') ++at;
        continue;
      }
      squeezed += text[at];
    }
    return squeezed;
  };
  const std::string layout = compact(bios);
  for (const char* part : {
           "<CreatePartitions><CreatePartition wcm:action=\"add\"><Order>1</Order><Type>Primary</Type><Size>500</Size>"
           "</CreatePartition><CreatePartition wcm:action=\"add\"><Order>2</Order><Type>Primary</Type><Extend>true"
           "</Extend></CreatePartition></CreatePartitions>",
           "<PartitionID>1</PartitionID><Format>NTFS</Format><Label>System</Label><Active>true</Active>",
           "<PartitionID>2</PartitionID><Format>NTFS</Format><Label>Windows</Label><Letter>C</Letter>",
           "<InstallTo><DiskID>0</DiskID><PartitionID>2</PartitionID></InstallTo>",
       })
    EXPECT_TRUE(contains(layout, part)) << part;
  // Partition 3 appears twice in the stored file, in ModifyPartition and in InstallTo. Its absence
  // shows that both blocks were replaced.
  EXPECT_EQ(bios.find("<PartitionID>3</PartitionID>"), std::string::npos);

  // This document contains neither generated block, so the BIOS step finds nothing to replace and
  // the text must come back identical, even though it mentions an EFI partition type.
  const std::string edited = "<?xml version=\"1.0\"?><a><Type>EFI</Type></a>";
  EXPECT_EQ(render_profile_answer_file(settings, "10.0.0.5", profile_named("p1"), edited, "t", {"amd64", true}),
            edited);
  EXPECT_EQ(processor_architecture("arm64"), "arm64");
  EXPECT_EQ(processor_architecture("x86"), "x86");
  EXPECT_EQ(processor_architecture(""), "amd64");
}

TEST(RenderAnswerFile, RefusesAStoredFileThatIsNotWellFormed) {
  Settings settings;
  // An element left open, a document without a root and a mismatched end tag. The last one also
  // holds a placeholder, so filling it in must not hide the error.
  for (const char* stored : {"<unattend>", "", "<a>{{PROFILE_ID}}</b>"}) {
    try {
      render_profile_answer_file(settings, "10.0.0.5", profile_named("p1"), stored, "token");
      // Reached only if rendering did not throw; the failure is recorded and the loop goes on to
      // the next document.
      ADD_FAILURE() << stored;
    } catch (const std::runtime_error& e) {
      // The message must name the profile and go on with the parser's own text, which starts with
      // the line.
      EXPECT_TRUE(contains(e.what(), "The answer file of profile p1 is not well-formed XML: line ")) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarnbeck
