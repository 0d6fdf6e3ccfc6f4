#include "share/samba_share.h"

#include <stdexcept>
#include <system_error>

#include "base/text.h"
#include "share/share_marker.h"

namespace tarnbeck {
namespace {

const char* const missing_samba =
    "Samba is not installed: install the samba package (it provides net and smbpasswd) to share Windows media "
    "from Linux";

// Runs one step; a program that cannot start or ends with an error fails the whole run.
platform::ProcessResult run_step(platform::Host& host, std::vector<std::string> arguments, const std::string& step,
                                 const std::string& input = "", bool may_fail = false) {
  platform::ProcessRequest request;
  request.arguments = std::move(arguments);
  request.input = input;
  platform::ProcessResult result;
  try {
    result = host.run(request);
  } catch (const std::system_error&) {
    const std::string& program = request.arguments.front();
    if (program == "net" || program == "smbpasswd") throw std::runtime_error(missing_samba);
    throw std::runtime_error("Samba share configuration failed: " + step + ": " + program + " could not be started");
  }
  if (result.exit_code != 0 && !may_fail) {
    std::string detail = trim(result.output);
    throw std::runtime_error("Samba share configuration failed: " + step + " (exit code " +
                             std::to_string(result.exit_code) + (detail.empty() ? "" : ": " + detail) + ")");
  }
  return result;
}

void ensure_system_account(platform::Host& host, const std::string& user) {
  if (run_step(host, {"id", "-u", user}, "looking up the account", "", true).exit_code == 0) return;
  run_step(host,
           {"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell", "/usr/sbin/nologin",
            "--comment", "Tarnbeck read-only Windows installation account", user},
           "creating the account " + user);
}

void set_samba_password(platform::Host& host, const std::string& config_file, const ShareRequest& share) {
  // The password goes through standard input only, never the command line.
  run_step(host, {"smbpasswd", "-c", config_file, "-s", "-a", share.user_name}, "setting the Samba password",
           share.password + "\n" + share.password + "\n");
  run_step(host, {"smbpasswd", "-c", config_file, "-e", share.user_name}, "enabling the Samba account");
}

// Read and search for the account on the media tree, and by default on what is added later.
void grant_read_access(platform::Host& host, const ShareRequest& share) {
  const std::string grant = "u:" + share.user_name + ":rX";
  run_step(host, {"setfacl", "-R", "-m", grant + ",d:" + grant, share.root.string()},
           "granting read access to " + share.user_name);
}

void publish_share(platform::Host& host, const std::string& config_file, const ShareRequest& share) {
  const std::vector<std::string> net = {"net", "-s", config_file, "conf"};
  auto conf = [&net](std::vector<std::string> words) {
    std::vector<std::string> arguments = net;
    arguments.insert(arguments.end(), words.begin(), words.end());
    return arguments;
  };
  // Rebuilt from scratch on every run, so hand-made changes are repaired.
  run_step(host, conf({"delshare", share.share_name}), "removing the old share", "", true);
  run_step(host,
           conf({"addshare", share.share_name, share.root.string(), "writeable=N", "guest_ok=N",
                 "Tarnbeck read-only Windows installation media"}),
           "creating the share " + share.share_name);
  const std::pair<const char*, std::string> parameters[] = {
      {"read only", "yes"}, {"valid users", share.user_name},   {"guest ok", "no"},
      {"browseable", "no"}, {"access based share enum", "yes"},
  };
  for (const auto& [name, value] : parameters)
    run_step(host, conf({"setparm", share.share_name, name, value}), std::string("setting ") + name);
}

}  // namespace

void configure_samba_share(const ShareRequest& share, const std::string& config_file, platform::Host& host,
                           std::ostream& out) {
  run_step(host, {"net", "--version"}, "checking for Samba");
  ensure_system_account(host, share.user_name);
  set_samba_password(host, config_file, share);
  grant_read_access(host, share);
  publish_share(host, config_file, share);
  const std::string computer = host.computer_name();
  write_share_marker(share, computer);
  out << "Windows media share is ready: \\\\" << computer << "\\" << share.share_name << "\n"
      << "Read-only deployment account: " << computer << "\\" << share.user_name << std::endl;
}

}  // namespace tarnbeck
