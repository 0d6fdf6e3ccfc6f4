#pragma once

#include <string>
#include <string_view>

#include "base/settings.h"
#include "library/install_profile.h"

namespace tarnbeck {

// Text for the content of an XML element: & < > and the carriage return become references.
std::string xml_escape(std::string_view text);

// The Windows answer file of a profile, with the placeholders {{TARNBECK_BASE_URL}} and
// {{PROFILE_ROUTE}} left in its first-logon command. Locale, input locale and time zone come
// from the settings. Mode "clean_disk0" wipes Disk 0 and installs the edition unattended; any
// other mode leaves disk and account to Windows Setup. Fails when the result is not well-formed.
std::string build_unattend_xml(const Settings& settings, long long edition_index, const std::string& mode,
                               const std::string& username = "", const std::string& password = "",
                               const std::string& computer_name = "", bool postinstall_enabled = true);

// Who the answer file is served for: the media's processor ("amd64", "arm64", "x86") and
// whether the PC starts in BIOS mode.
struct AnswerTarget {
  std::string processor_architecture = "amd64";
  bool bios = false;
};

// The answer file as served: the stored text (a leading byte-order mark allowed) with the
// server's base address, the profile's route, its ID and the report token filled in, its
// components for the media's processor, and for a BIOS PC the wiped disk laid out as MBR (an
// answer file edited by hand keeps its own layout). Fails when the result is not well-formed.
std::string render_profile_answer_file(const Settings& settings, const std::string& server_ip,
                                       const InstallProfile& profile, std::string_view stored,
                                       const std::string& report_token, const AnswerTarget& target = {});

// The answer file's name for a catalog image architecture: "arm64", "x86", else "amd64".
std::string processor_architecture(const std::string& image_architecture);

// "halcrest-job/{job}" for a suite job's profile, else "profile/{profile ID}".
std::string profile_route(const InstallProfile& profile);

}  // namespace tarnbeck
