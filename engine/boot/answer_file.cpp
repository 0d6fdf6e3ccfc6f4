/*
 * Builds Windows answer files and prepares stored ones for serving. build_unattend_xml writes the
 * document through XmlLines for amd64 and UEFI, leaving placeholders in the first-logon command.
 * render_profile_answer_file later fills them, switches the processor attribute and, for a BIOS
 * PC, lets for_bios swap the disk blocks. The two halves are tied by exact text: for_bios runs the
 * functions that wrote the blocks again and searches for their output. Both paths end in the same
 * well-formedness check.
 */
#include "boot/answer_file.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "base/server_url.h"
#include "boot/script_lines.h"
#include "platform/xml_check.h"

namespace tarnbeck {
namespace {

// render_profile_answer_file searches for the processorArchitecture attribute exactly as it is
// spelled here, so a change of spacing or quoting must be made in both places.
constexpr const char* component_attributes =
    "processorArchitecture=\"amd64\" publicKeyToken=\"31bf3856ad364e35\" language=\"neutral\" "
    "versionScope=\"nonSxS\"";
constexpr const char* postinstall_path = "C:\\ProgramData\\Halcrest Suite\\Tarnbeck\\postinstall.ps1";

// Builds the indented lines of the document; values are escaped where they are inserted.
class XmlLines {
 public:
  // The tag is indented before it is pushed, and close() pops before it indents, so both ends line
  // up: an element opened inside two others gets four spaces at either end. Tag and attributes are
  // written unescaped. Each close() needs an open element, since back() on an empty vector is
  // undefined.
  XmlLines& open(const std::string& tag, const std::string& attributes = "") {
    lines_.add(indent() + "<" + tag + (attributes.empty() ? "" : " " + attributes) + ">");
    open_.push_back(tag);
    return *this;
  }
  XmlLines& close() {
    std::string tag = open_.back();
    open_.pop_back();
    lines_.add(indent() + "</" + tag + ">");
    return *this;
  }
  XmlLines& value(const std::string& tag, const std::string& text) {
    lines_.add(indent() + "<" + tag + ">" + xml_escape(text) + "</" + tag + ">");
    return *this;
  }
  XmlLines& raw(const std::string& line) {
    lines_.add(line);
    return *this;
  }
  const std::string& text() const { return lines_.text(); }

 private:
  std::string indent() const { return std::string(2 * open_.size(), ' '); }
  ScriptLines lines_;
  std::vector<std::string> open_;
};

// The wcm prefix resolves only because the root element declares xmlns:wcm.
const char* const added = "wcm:action=\"add\"";

// Must equal the Order of the last CreatePartition in disk_configuration: two partitions for BIOS,
// three for UEFI. Formatting and InstallTo both take the number from here, so they name the same
// partition.
const char* windows_partition(bool bios) { return bios ? "2" : "3"; }

std::string component(const char* name) { return std::string("name=\"") + name + "\" " + component_attributes; }

void international_values(XmlLines& xml, const Settings& settings) {
  xml.value("InputLocale", settings.default_input_locale())
      .value("SystemLocale", settings.default_locale())
      .value("UILanguage", settings.default_locale())
      .value("UserLocale", settings.default_locale());
}

// UEFI PCs get a GPT disk with EFI and MSR partitions; BIOS PCs an MBR disk with an active
// system partition. Windows goes to the last partition either way.
void disk_configuration(XmlLines& xml, bool bios) {
  // The UEFI form of this output is also the search text of for_bios. After a change here, answer
  // files stored earlier no longer match and keep the layout they were stored with.
  xml.open("DiskConfiguration").open("Disk", added).value("DiskID", "0").value("WillWipeDisk", "true");
  xml.open("CreatePartitions");
  if (bios) {
    xml.open("CreatePartition", added).value("Order", "1").value("Type", "Primary").value("Size", "500").close();
    xml.open("CreatePartition", added).value("Order", "2").value("Type", "Primary").value("Extend", "true").close();
  } else {
    xml.open("CreatePartition", added).value("Order", "1").value("Type", "EFI").value("Size", "300").close();
    xml.open("CreatePartition", added).value("Order", "2").value("Type", "MSR").value("Size", "16").close();
    xml.open("CreatePartition", added).value("Order", "3").value("Type", "Primary").value("Extend", "true").close();
  }
  xml.close().open("ModifyPartitions");
  xml.open("ModifyPartition", added)
      .value("Order", "1")
      .value("PartitionID", "1")
      .value("Format", bios ? "NTFS" : "FAT32")
      .value("Label", "System");
  if (bios) xml.value("Active", "true");
  xml.close();
  // Order counts the modifications while PartitionID names the partition, so under UEFI the second
  // entry is for partition 3. The MSR partition, number 2, gets no format or label.
  xml.open("ModifyPartition", added)
      .value("Order", "2")
      .value("PartitionID", windows_partition(bios))
      .value("Format", "NTFS")
      .value("Label", "Windows")
      .value("Letter", "C")
      .close();
  xml.close().close();  // ModifyPartitions, Disk
  xml.value("WillShowUI", "OnError").close();
}

void install_to(XmlLines& xml, bool bios) {
  xml.open("InstallTo").value("DiskID", "0").value("PartitionID", windows_partition(bios)).close();
}

// Setup picks the edition by its index in the image: edition_index 6 is written as the value 6 for
// the key /IMAGE/INDEX. The target is the UEFI partition here; for_bios changes it at serving
// time.
void image_install(XmlLines& xml, long long edition_index) {
  xml.open("ImageInstall").open("OSImage").open("InstallFrom").open("MetaData", added);
  xml.value("Key", "/IMAGE/INDEX").value("Value", std::to_string(edition_index)).close().close();
  install_to(xml, false);
  xml.value("WillShowUI", "OnError").close().close();
}

// The lines `write` makes at the depth they have in the answer file, for finding them there.
template <typename Write>
std::string lines_at_depth(int depth, Write write) {
  // The dummy elements are never closed. They only raise the indentation, and substr cuts their
  // opening lines off again; depth 3 leaves six spaces before the first tag.
  XmlLines xml;
  for (int level = 0; level < depth; ++level) xml.open("x");
  const std::size_t start = xml.text().size();
  write(xml);
  return xml.text().substr(start);
}

// The answer file as this engine writes it for UEFI, made fit for a BIOS PC: the same disk
// wiped with an MBR layout. A file edited by hand is served as it is.
std::string for_bios(std::string text) {
  const auto replace = [&text](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  // Depth 3 stands for unattend, settings and component; depth 5 adds ImageInstall and OSImage. If
  // either block moves in build_unattend_xml, its number must follow, or the search finds nothing
  // and the text stays unchanged. Only the first match of each block is replaced.
  replace(lines_at_depth(3, [](XmlLines& xml) { disk_configuration(xml, false); }),
          lines_at_depth(3, [](XmlLines& xml) { disk_configuration(xml, true); }));
  replace(lines_at_depth(5, [](XmlLines& xml) { install_to(xml, false); }),
          lines_at_depth(5, [](XmlLines& xml) { install_to(xml, true); }));
  return text;
}

// One line of PowerShell: fetch the post-install script up to 12 times, then run it.
std::string first_logon_command() {
  // The whole command sits in double quotes, so its own strings use single ones. A script already
  // on disk skips the download and is run as it is; after a failed try the loop waits ten seconds.
  // The placeholders hold no character that xml_escape changes, so they reach the stored file
  // intact.
  const std::string command =
      "$p = '" + std::string(postinstall_path) +
      "'; New-Item -ItemType Directory -Force -Path (Split-Path -Parent $p) | Out-Null"
      "; for ($i = 0; $i -lt 12 -and -not (Test-Path -LiteralPath $p); $i++) { try { Invoke-WebRequest "
      "-UseBasicParsing -Uri '{{TARNBECK_BASE_URL}}/boot/{{PROFILE_ROUTE}}/postinstall.ps1' -OutFile $p "
      "-TimeoutSec 30 } catch { }; if (-not (Test-Path -LiteralPath $p)) { Start-Sleep -Seconds 10 } }"
      "; if (Test-Path -LiteralPath $p) { powershell.exe -NoProfile -ExecutionPolicy Bypass -File $p }";
  return "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"" + command + "\"";
}

// Fills every placeholder in one pass over the stored text, so that a value which itself reads
// like a placeholder is written as it is and never filled in again.
std::string fill_placeholders(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& fills) {
  std::string filled;
  filled.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    bool replaced = false;
    // The first matching pair wins, so the order matters only if one placeholder is the beginning
    // of another. None may be empty: it would match without moving `at`, and the loop would not
    // end.
    for (const auto& [placeholder, value] : fills)
      if (text.substr(at, placeholder.size()) == placeholder) {
        filled += value;
        at += placeholder.size();
        replaced = true;
        break;
      }
    if (!replaced) filled += text[at++];
  }
  return filled;
}

void require_well_formed(const std::string& text, const std::string& what) {
  try {
    // The parser's message alone would not tell which document failed, so `what` is put in front
    // of it. Exceptions of other types pass through unchanged.
    platform::check_xml_well_formed(text);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(what + " is not well-formed XML: " + e.what());
  }
}

}  // namespace

// Quotes stay as they are, which suits element content but not attribute values. Input is not
// expected to be escaped already: an ampersand that starts a reference is escaped again. A
// character XML forbids passes through, and the well-formedness check then refuses the document.
std::string xml_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      // A parser reads a carriage return written as it is as a line feed.
      case '\r': escaped += "&#13;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string build_unattend_xml(const Settings& settings, long long edition_index, const std::string& mode,
                               const std::string& username, const std::string& password,
                               const std::string& computer_name, bool postinstall_enabled) {
  // The comparison is exact. With any other mode edition_index is unused.
  const bool clean_disk0 = mode == "clean_disk0";
  XmlLines xml;
  xml.raw("<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  xml.open(
      "unattend",
      "xmlns=\"urn:schemas-microsoft-com:unattend\" xmlns:wcm=\"http://schemas.microsoft.com/WMIConfig/2002/State\"");

  xml.open("settings", "pass=\"windowsPE\"");
  xml.open("component", component("Microsoft-Windows-International-Core-WinPE"));
  xml.open("SetupUILanguage").value("UILanguage", settings.default_locale()).close();
  international_values(xml, settings);
  xml.close().open("component", component("Microsoft-Windows-Setup"));
  if (clean_disk0) {
    disk_configuration(xml, false);
    image_install(xml, edition_index);
  }
  xml.open("UserData").value("AcceptEula", "true").close();
  xml.close().close();  // component, settings

  xml.open("settings", "pass=\"specialize\"").open("component", component("Microsoft-Windows-Shell-Setup"));
  // An asterisk asks Windows Setup to generate a computer name.
  xml.value("ComputerName", computer_name.empty() ? "*" : computer_name).value("TimeZone", settings.default_timezone());
  xml.close().close();

  xml.open("settings", "pass=\"oobeSystem\"").open("component", component("Microsoft-Windows-International-Core"));
  international_values(xml, settings);
  xml.close().open("component", component("Microsoft-Windows-Shell-Setup"));
  xml.open("OOBE")
      .value("HideOnlineAccountScreens", "true")
      .value("HideWirelessSetupInOOBE", "true")
      .value("ProtectYourPC", "3")
      .close();
  // The account does not depend on the mode; only the automatic sign-in does. Without a user name
  // both are left out and the password is ignored.
  if (!username.empty()) {
    xml.open("UserAccounts").open("LocalAccounts").open("LocalAccount", added);
    xml.value("Name", username).value("DisplayName", username).value("Group", "Administrators");
    xml.open("Password").value("Value", password).value("PlainText", "true").close();
    xml.close().close().close();
    if (clean_disk0) {
      // One automatic sign-in is enough to start the first-logon command without anybody at the
      // PC.
      xml.open("AutoLogon").open("Password").value("Value", password).value("PlainText", "true").close();
      xml.value("Enabled", "true").value("LogonCount", "1").value("Username", username).close();
    }
  }
  if (postinstall_enabled) {
    xml.open("FirstLogonCommands").open("SynchronousCommand", added);
    xml.value("Order", "1")
        .value("Description", "Halcrest Suite Tarnbeck post-install")
        .value("CommandLine", first_logon_command());
    xml.close().close();
  }
  xml.close().close().close();  // component, settings, unattend

  require_well_formed(xml.text(), "The generated answer file");
  return xml.text();
}

// The result is not escaped; render_profile_answer_file does that before putting it into XML.
// Profile p1 with job J-1 gives "halcrest-job/J-1", without a job "profile/p1".
std::string profile_route(const InstallProfile& profile) {
  return profile.halcrest_job_id.empty() ? "profile/" + profile.profile_id : "halcrest-job/" + profile.halcrest_job_id;
}

std::string render_profile_answer_file(const Settings& settings, const std::string& server_ip,
                                       const InstallProfile& profile, std::string_view stored,
                                       const std::string& report_token, const AnswerTarget& target) {
  if (stored.substr(0, 3) == "\xEF\xBB\xBF") stored.remove_prefix(3);
  // Inserted values are escaped, so no address, ID or token can change the document's markup. The
  // older stored files name the post-install script by profile ID; it is served by route now.
  const std::string route = xml_escape(profile_route(profile));
  const std::string architecture = "processorArchitecture=\"" + target.processor_architecture + "\"";
  // The old path is matched whole from its leading slash, before the scan reaches the profile ID
  // placeholder inside it: for job J-1 it becomes /boot/halcrest-job/J-1/postinstall.ps1.
  // Elsewhere that placeholder still receives the profile ID.
  std::string text =
      fill_placeholders(stored, {{"/boot/profile/{{PROFILE_ID}}/postinstall.ps1", "/boot/" + route + "/postinstall.ps1"},
                                 {"{{TARNBECK_BASE_URL}}", xml_escape(server_base_url(server_ip, settings.http_port()))},
                                 {"{{PROFILE_ROUTE}}", route},
                                 {"{{PROFILE_ID}}", xml_escape(profile.profile_id)},
                                 {"{{REPORT_TOKEN}}", xml_escape(report_token)},
                                 // Setup applies only the components of its own processor.
                                 {"processorArchitecture=\"amd64\"", architecture}});
  if (target.bios) text = for_bios(std::move(text));
  // Checked last, so that the text examined is exactly the text returned, with the values filled
  // in and the disk blocks swapped.
  require_well_formed(text, "The answer file of profile " + profile.profile_id);
  return text;
}

// The fallback is also what build_unattend_xml writes, so an unknown or empty architecture leaves
// the components as they were stored.
std::string processor_architecture(const std::string& image_architecture) {
  if (image_architecture == "arm64") return "arm64";
  if (image_architecture == "x86") return "x86";
  return "amd64";
}

}  // namespace tarnbeck
