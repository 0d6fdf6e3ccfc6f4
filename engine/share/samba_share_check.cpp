#include "share/samba_share_check.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/token_encoding.h"
#include "platform/secure_random.h"
#include "share/samba_steps.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

// A folder of the engine's own account (0700), made before anything is written into it, so no
// other account can ever open what it holds; removed with its content.
class PrivateFolder {
 public:
  PrivateFolder() {
    for (int attempt = 0; attempt < 8 && path_.empty(); ++attempt) {
      const std::vector<std::uint8_t> random = platform::secure_random_bytes(12);
      fs::path candidate =
          fs::temp_directory_path() /
          ("tarnbeck-smbclient-" + base64_encode(std::string(random.begin(), random.end()), Base64Alphabet::url_safe));
      // A name that exists already (left behind, or placed there by someone else) is never reused.
      if (fs::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("Could not create a private temporary folder for smbclient");
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
  }
  ~PrivateFolder() {
    std::error_code ignored;
    remove_tree(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The NT_STATUS reason in smbclient's messages; listed entries, indented by two blanks, are
// file names and never read as one.
std::string failure_reason(const std::string& output) {
  static const std::regex status("NT_STATUS_[A-Z0-9_]+");
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) == 0) continue;
    std::smatch found;
    if (std::regex_search(line, found, status)) return found.str();
  }
  return "";
}

}  // namespace

bool smbd_is_running(platform::Host& host, const std::string& config_file) {
  return run_samba_step(host, {"smbcontrol", "-s", config_file, "smbd", "ping"}, "asking whether smbd runs", "", true)
             .exit_code == 0;
}

void check_share_opens(platform::Host& host, const std::string& config_file, const ShareRequest& share,
                       const std::string& computer_name, const std::string& server_address) {
  PrivateFolder folder;
  const fs::path credentials = folder.path() / "credentials";
  write_file(credentials,
             "username = " + share.user_name + "\npassword = " + share.password + "\ndomain = " + computer_name + "\n");
  fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  const std::string unc = "\\\\" + server_address + "\\" + share.share_name;
  platform::ProcessResult result =
      run_samba_step(host,
                     {"smbclient", "-s", config_file, "//" + server_address + "/" + share.share_name, "-A",
                      path_text(credentials), "-c", "ls"},
                     "opening the share " + unc, "", true);
  std::string reason = failure_reason(result.output);
  if (result.exit_code == 0 && reason.empty()) return;
  if (reason.empty()) reason = "smbclient ended with exit code " + std::to_string(result.exit_code);
  throw std::runtime_error("Samba share configuration failed: Windows clients cannot open " + unc + " as " +
                           computer_name + "\\" + share.user_name + ": " + reason);
}

}  // namespace tarnbeck
