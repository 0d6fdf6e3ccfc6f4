#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "base/settings.h"
#include "deploy/console_dialogue.h"
#include "library/boot_image.h"
#include "platform/host.h"

namespace tarnbeck {

// The --create-profile flags; each one given skips its question.
struct ProfileFlags {
  std::optional<std::string> media;
  std::optional<std::string> name;
  std::optional<std::string> mode;
  std::optional<long long> edition;

  bool any() const { return media || name || mode || edition; }
};

// Everything a new profile is made of, whichever form asked for it.
struct ProfileRequest {
  std::string media_id;
  long long edition_index = 0;
  std::string edition_name;
  std::string mode;
  std::string name;
  std::string job_reference;
  std::string computer_name;
  std::string app_bundle_id;
  bool collect_report = true;
  std::string username;
  std::string password;
};

// What the wizard talks to besides the catalog: the host that runs the profile window, the
// console, the media picker, the message boxes and the clock.
struct ProfileWizardPeers {
  platform::Host& host;
  ConsoleDialogue& dialogue;
  // The chosen Windows media for a --media value, or from the numbered list.
  std::function<BootImage(const std::optional<std::string>&)> pick_media;
  std::function<int(const std::string& text, const std::string& title, unsigned style)> message;
  std::function<void()> hide_console;
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// 20 characters drawn uniformly from the 61 characters A-Z without I and O, a-z without l,
// 2-9 and ! @ # %, with the secure random source.
std::string random_profile_password();

// 1 to 15 of A-Z, 0-9 and hyphens, neither first nor last a hyphen.
bool valid_computer_name(const std::string& name);

// The --create-profile command: the Windows dialog on a Windows host when no flag is given,
// otherwise the console dialogue.
void create_unattended_profile(const Settings& settings, const ProfileFlags& flags, ProfileWizardPeers& peers);

// The steps both forms share: validation, the account rule, the new folder with its answer file
// and profile.json. Returns the request as stored (account filled in) and the profile ID.
std::pair<ProfileRequest, std::string> write_profile(const Settings& settings, ProfileRequest request, std::time_t now);

}  // namespace tarnbeck
