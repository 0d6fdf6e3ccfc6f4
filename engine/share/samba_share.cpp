#include "share/samba_share.h"

#include <stdexcept>

#include "base/paths.h"
#include "base/text.h"
#include "share/samba_registry_include.h"
#include "share/samba_share_check.h"
#include "share/samba_steps.h"
#include "share/share_marker.h"
#include "share/share_record.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;

void ensure_system_account(platform::Host& host, const std::string& user) {
  if (run_samba_step(host, {"id", "-u", user}, "looking up the account", "", true).exit_code == 0) return;
  record_share_change("created-account", user);
  run_samba_step(host,
                 {"useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                  "/usr/sbin/nologin", "--comment", "Tarnbeck read-only Windows installation account", user},
                 "creating the account " + user);
}

void set_samba_password(platform::Host& host, const std::string& config_file, const ShareRequest& share) {
  // The password goes through standard input only, never the command line.
  run_samba_step(host, {"smbpasswd", "-c", config_file, "-s", "-a", share.user_name}, "setting the Samba password",
                 share.password + "\n" + share.password + "\n");
  run_samba_step(host, {"smbpasswd", "-c", config_file, "-e", share.user_name}, "enabling the Samba account");
}

// Read and search for the account on the media tree, and by default on what is added later.
void grant_read_access(platform::Host& host, const ShareRequest& share) {
  const std::string grant = "u:" + share.user_name + ":rX";
  record_share_change("media", path_text(share.root));
  run_samba_step(host, {"setfacl", "-R", "-m", grant + ",d:" + grant, share.root.string()},
                 "granting read access to " + share.user_name);
}

// smbd opens the media root as the account, so every folder above it must let the account pass.
// A folder that does not gets search permission for the account alone: nothing above the media
// root becomes listable or readable. Checked from the top, as the kernel walks a path, with the
// account's own user and group IDs (setpriv opens no login session, so the journal stays quiet).
void grant_passage_to_root(platform::Host& host, const ShareRequest& share) {
  const std::string group =
      trim(run_samba_step(host, {"id", "-g", share.user_name}, "looking up the group of " + share.user_name).output);
  std::vector<fs::path> above;
  for (fs::path folder = share.root.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    above.insert(above.begin(), folder);
    if (folder == folder.root_path()) break;
  }
  for (const fs::path& folder : above) {
    const std::string shown = path_text(folder);
    auto passes = [&] {
      return run_samba_step(host,
                            {"setpriv", "--reuid=" + share.user_name, "--regid=" + group, "--init-groups", "--", "test",
                             "-x", shown},
                            "checking that " + share.user_name + " can pass " + shown, "", true)
                 .exit_code == 0;
    };
    if (passes()) continue;
    record_share_change("passage", shown);
    platform::ProcessResult granted = run_samba_step(host, {"setfacl", "-m", "u:" + share.user_name + ":x", shown},
                                                     "letting " + share.user_name + " pass " + shown, "", true);
    if (granted.exit_code == 0 && passes()) continue;
    const std::string detail = trim(granted.output);
    throw std::runtime_error("Samba share configuration failed: the account " + share.user_name +
                             " cannot pass the folder " + shown + " above the media folder" +
                             (detail.empty() ? "" : " (" + detail + ")") +
                             ". Allow it with \"setfacl -m u:" + share.user_name + ":x " + shown +
                             "\" or \"chmod o+x " + shown + "\", or move windows_media_root to a folder it can reach");
  }
}

void publish_share(platform::Host& host, const std::string& config_file, const ShareRequest& share) {
  const std::vector<std::string> net = {"net", "-s", config_file, "conf"};
  auto conf = [&net](std::vector<std::string> words) {
    std::vector<std::string> arguments = net;
    arguments.insert(arguments.end(), words.begin(), words.end());
    return arguments;
  };
  // Rebuilt from scratch on every run, so hand-made changes are repaired.
  run_samba_step(host, conf({"delshare", share.share_name}), "removing the old share", "", true);
  run_samba_step(host,
                 conf({"addshare", share.share_name, share.root.string(), "writeable=N", "guest_ok=N",
                       "Tarnbeck read-only Windows installation media"}),
                 "creating the share " + share.share_name);
  const std::pair<const char*, std::string> parameters[] = {
      {"read only", "yes"}, {"valid users", share.user_name},   {"guest ok", "no"},
      {"browseable", "no"}, {"access based share enum", "yes"},
  };
  for (const auto& [name, value] : parameters)
    run_samba_step(host, conf({"setparm", share.share_name, name, value}), std::string("setting ") + name);
}

// smbd ignores the shares of its registry unless its configuration file includes the registry,
// which Debian's stock smb.conf does not. A running smbd reads the line at its next connection.
void serve_registry_shares(const std::string& config_file, std::ostream& out) {
  try {
    if (ensure_registry_include(utf8_path(config_file))) {
      record_share_change("include", config_file);
      out << "Added \"include = registry\" to the [global] section of " << config_file << " (the original is kept as "
          << config_file << ".tarnbeck-backup)." << std::endl;
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("Samba share configuration failed: " + config_file +
                             " could not be set to serve the share: " + e.what());
  }
}

}  // namespace

void configure_samba_share(const ShareRequest& share, const std::string& config_file,
                           const std::function<std::string()>& server_address, platform::Host& host,
                           std::ostream& out) {
  run_samba_step(host, {"net", "--version"}, "checking for Samba");
  for (const auto& [keyword, value] :
       {std::pair{"config", config_file}, {"share", share.share_name}, {"account", share.user_name}})
    record_share_change(keyword, value);
  const bool smbd_running = smbd_is_running(host, config_file);
  if (smbd_running && !host.has_program("smbclient")) throw std::runtime_error(missing_samba_package("smbclient"));
  ensure_system_account(host, share.user_name);
  set_samba_password(host, config_file, share);
  grant_read_access(host, share);
  grant_passage_to_root(host, share);
  publish_share(host, config_file, share);
  serve_registry_shares(config_file, out);

  const std::string computer = host.computer_name();
  if (!smbd_running) {
    out << "The share " << share.share_name << " is set up, but Samba (smbd) is not running, so Windows clients "
        << "cannot open it yet. Start Samba, then check the share again:\n"
        << "  sudo systemctl enable --now smbd\n"
        << "  sudo tarnbeck --configure-share" << std::endl;
    return;
  }
  check_share_opens(host, config_file, share, computer, server_address());
  write_share_marker(share, computer);
  out << "Windows media share is ready: \\\\" << computer << "\\" << share.share_name << "\n"
      << "Read-only deployment account: " << computer << "\\" << share.user_name << std::endl;
}

}  // namespace tarnbeck
