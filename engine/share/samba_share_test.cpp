/*
 * Runs the Linux share setup end to end against a fake host that hands out prepared exit codes and
 * outputs in order, while smb.conf, the media folder, the change record and the marker are real
 * files in a temporary directory. Because answers are matched by position, the queue and the
 * expected command lines have to follow the same sequence as the setup code: a step added, dropped
 * or moved there needs the same change in both. The tests cover a run with smbd, one without it,
 * and runs that stop at a failing step.
 */
#include "share/samba_share.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/json_files.h"
#include "base/paths.h"
#include "share/windows_share.h"
#include "test_support/fake_host.h"
#include "test_support/temp_app_dir.h"

namespace tarnbeck {
namespace {

namespace fs = std::filesystem;
using testing::FakeHost;
using testing::TempAppDir;

// The commented include must not count as the registry include, and the blank line and comment
// rule after the last setting show whether the new line lands right behind "usershare allow
// guests" rather than just before the next header.
const char* const stock_conf =
    "#======================= Global Settings =======================\n"
    "\n"
    "[global]\n"
    "   workgroup = WORKGROUP\n"
    ";   include = /home/samba/etc/smb.conf.%m\n"
    "   usershare allow guests = yes\n"
    "\n"
    "#======================= Share Definitions =======================\n"
    "\n"
    "[homes]\n"
    "   comment = Home Directories\n";

const char* const password = "sixteen-chars!!!";

// One Linux share run, its programs answered in order: the Samba and smbd checks, the account,
// the ACLs, the passage through every folder above the media root (the install root refuses
// the account until it is granted), the share, and the check of the share itself.
class SambaShare : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("data/windows/win11-24h2/setup.exe", "MZ");
    dir_.write("smb.conf", stock_conf);
    Config config = settings_.values();
    config["samba_config_file"] = conf();
    config["smb_password"] = password;
    config["server_ip"] = "10.99.0.1";
    settings_ = config;
  }

  std::string conf() const { return path_text(dir_.path() / "smb.conf"); }
  std::string root() const { return path_text(dir_.path() / "data" / "windows"); }
  // The folders above the media root, from the top.
  std::vector<std::string> above_root() const {
    std::vector<std::string> folders;
    // Starts at the parent of the media root, as the setup does. The break is needed because the
    // parent of "/" is "/" again, so the path would not become empty.
    for (fs::path folder = dir_.path() / "data"; !folder.empty(); folder = folder.parent_path()) {
      folders.insert(folders.begin(), path_text(folder));
      if (folder == folder.root_path()) break;
    }
    return folders;
  }

  // Queues the answers of a run up to the share check, which `check` answers.
  void queue_run(FakeHost& host, bool smbd_running) {
    // In order: net --version, the smbd ping, id -u, useradd, the two smbpasswd calls and the
    // recursive setfacl. The 1 for id -u means the account does not exist yet, which is what makes
    // the useradd step run.
    host.answer(0).answer(smbd_running ? 0 : 1).answer(1).answer(0).answer(0).answer(0).answer(0);
    host.answer(0, "997\n");  // the account's group
    for (const auto& folder : above_root()) {
      // This folder uses three answers in total: the first check fails, setfacl succeeds, and the
      // repeated check below passes. Other folders use one.
      if (fs::path(folder) == dir_.path()) host.answer(1).answer(0);  // refused, granted
      host.answer(0);
    }
    // One delshare, one addshare and five setparm calls make seven.
    for (int step = 0; step < 7; ++step) host.answer(0);
  }

  std::vector<std::string> expected_lines(bool smbd_running) const {
    const std::string net = "net -s " + conf() + " conf ";
    std::vector<std::string> lines = {
        "net --version",
        "smbcontrol -s " + conf() + " smbd ping",
        "id -u TarnbeckBoot",
        "useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --comment Tarnbeck "
        "read-only Windows installation account TarnbeckBoot",
        "smbpasswd -c " + conf() + " -s -a TarnbeckBoot",
        "smbpasswd -c " + conf() + " -e TarnbeckBoot",
        "setfacl -R -m u:TarnbeckBoot:rX,d:u:TarnbeckBoot:rX " + root(),
        "id -g TarnbeckBoot",
    };
    for (const auto& folder : above_root()) {
      // The 997 is the queued answer to id -g with its line end trimmed.
      const std::string check = "setpriv --reuid=TarnbeckBoot --regid=997 --init-groups -- test -x " + folder;
      lines.push_back(check);
      if (fs::path(folder) == dir_.path()) lines.insert(lines.end(), {"setfacl -m u:TarnbeckBoot:x " + folder, check});
    }
    lines.insert(lines.end(), {
                                  net + "delshare Tarnbeck$",
                                  net + "addshare Tarnbeck$ " + root() +
                                      " writeable=N guest_ok=N Tarnbeck read-only Windows installation media",
                                  net + "setparm Tarnbeck$ read only yes",
                                  net + "setparm Tarnbeck$ valid users TarnbeckBoot",
                                  net + "setparm Tarnbeck$ guest ok no",
                                  net + "setparm Tarnbeck$ browseable no",
                                  net + "setparm Tarnbeck$ access based share enum yes",
                              });
    if (smbd_running) lines.push_back("smbclient -s " + conf() + " //10.99.0.1/Tarnbeck$ -A <credentials> -c ls");
    return lines;
  }

  // The command lines with the credentials file's changing name replaced.
  static std::vector<std::string> shown_lines(const FakeHost& host) {
    std::vector<std::string> lines = host.command_lines();
    for (std::string& line : lines) {
      // The folder name is random in each run, so the path between " -A " and " -c " is cut out; 4
      // is the length of " -A ". The smbpasswd lines have " -c " but no " -A " and stay as they
      // are.
      const std::size_t at = line.find(" -A ");
      if (at != std::string::npos) line = line.substr(0, at + 4) + "<credentials>" + line.substr(line.find(" -c "));
    }
    return lines;
  }

  bool configure(FakeHost& host) { return configure_windows_share(settings_, host, false, out_); }

  TempAppDir dir_;
  Settings settings_;
  std::ostringstream out_;
};

TEST_F(SambaShare, ARunningSmbdServesTheShareBeforeItIsMarkedReady) {
  FakeHost host(false, "BENCH");
  host.with_program("smbclient");
  queue_run(host, true);
  fs::path credentials;
  // The file is inspected while the fake smbclient runs, since its folder is removed when the
  // share check returns. Argument 5 follows the program name, "-s", the configuration, the share
  // and "-A".
  host.answer_with([&](const platform::ProcessRequest& request) {
    credentials = utf8_path(request.arguments[5]);
    EXPECT_EQ(read_file(credentials), "username = TarnbeckBoot\npassword = sixteen-chars!!!\ndomain = BENCH\n");
#ifndef _WIN32
    EXPECT_EQ(fs::status(credentials).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(credentials.parent_path()).permissions(), fs::perms::owner_all);
#endif
    // Exit code 0 and no NT_STATUS text outside the indented entries count as an opened share.
    return platform::ProcessResult{0, "  .  D 0\n  win11-24h2  D 0\n"};
  });
  EXPECT_TRUE(configure(host));
  EXPECT_EQ(shown_lines(host), expected_lines(true));
  // Run 4, counted from 0, is smbpasswd -a, after net, smbcontrol, id and useradd; it gets the
  // password twice through standard input.
  EXPECT_EQ(host.runs()[4].input, "sixteen-chars!!!\nsixteen-chars!!!\n");
  for (const auto& line : host.command_lines()) EXPECT_EQ(line.find(password), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(credentials.parent_path()));

  JsonObject marker = load_json_object(dir_.path() / "data" / "windows" / ".share-ready.json");
  std::vector<std::string> members;
  for (auto& [key, value] : marker.items()) members.push_back(key);
  EXPECT_EQ(members,
            (std::vector<std::string>{"configured", "computer_name", "share_name", "path", "account", "access"}));
  EXPECT_EQ(marker["account"], "BENCH\\TarnbeckBoot");
  EXPECT_EQ(marker["path"], root());
  EXPECT_EQ(marker["access"], "Read-only");
  // Matching across the neighbouring lines proves the place of the include: right after the last
  // setting and before the blank line.
  EXPECT_NE(dir_.read("smb.conf").find("   usershare allow guests = yes\n   include = registry\n\n#="),
            std::string::npos);
  EXPECT_EQ(dir_.read("smb.conf.tarnbeck-backup"), stock_conf);
  // What purging the package undoes: the account it made, the ACLs (on the media and on the
  // folder it opened for passage), the share and the line it added.
  EXPECT_EQ(dir_.read("samba-share.record"), "config\t" + conf() + "\nshare\tTarnbeck$\naccount\tTarnbeckBoot\n" +
                                                 "created-account\tTarnbeckBoot\nmedia\t" + root() + "\npassage\t" +
                                                 path_text(dir_.path()) + "\ninclude\t" + conf() + "\n");
  EXPECT_EQ(out_.str(), "Added \"include = registry\" to the [global] section of " + conf() +
                            " (the original is kept as " + conf() +
                            ".tarnbeck-backup).\n"
                            "Windows media share is ready: \\\\BENCH\\Tarnbeck$\n"
                            "Read-only deployment account: BENCH\\TarnbeckBoot\n");
}

TEST_F(SambaShare, WithoutSmbdTheShareIsSetUpButNotMarkedAndTheUserIsToldHowToStartIt) {
  dir_.write("data/windows/.share-ready.json", "{\"configured\": \"earlier\"}");
  // No smbclient is registered here: the setup requires it just when smbd answers the ping.
  FakeHost host(false, "BENCH");
  queue_run(host, false);
  EXPECT_TRUE(configure(host));
  EXPECT_EQ(shown_lines(host), expected_lines(false));
  EXPECT_EQ(dir_.read("data/windows/.share-ready.json"), "{\"configured\": \"earlier\"}");
  const std::string out = out_.str();
  EXPECT_NE(out.find("Samba (smbd) is not running"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  sudo systemctl enable --now smbd\n  sudo tarnbeck --configure-share\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("is ready"), std::string::npos);
}

TEST_F(SambaShare, FailuresNameTheStepThePackageOrTheFolderAndKeepAnEarlierMarker) {
  dir_.write("data/windows/.share-ready.json", "{\"configured\": \"earlier\"}");
  const std::string refused_folder = path_text(dir_.path());
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> queue;
    std::string message;  // the start of the error
  };
  // Each queue holds answers just up to the point where the setup throws. With smbclient missing,
  // two suffice, because that is checked right after the ping and before the account is touched.
  const std::vector<Case> cases = {
      {"no Samba", [](FakeHost& host) { host.answer_not_started(); },
       "Samba is not installed: install the samba package"},
      {"smbd without smbclient", [](FakeHost& host) { host.answer(0).answer(0); },
       "smbclient is not installed: install the smbclient package"},
      {"a failing step",
       [](FakeHost& host) {
         // Samba, smbd, an existing account and its password, then the ACL of the media tree.
         host.with_program("smbclient").answer(0).answer(0).answer(0).answer(0).answer(0);
         host.answer(1, "setfacl: Operation not supported\n");
       },
       "Samba share configuration failed: granting read access to TarnbeckBoot (exit code 1: setfacl: Operation not "
       "supported)"},
      {"a folder the account cannot pass",
       [this](FakeHost& host) {
         host.with_program("smbclient");
         // Six successes here, not seven answers as at the start of a full run: id -u gives 0, so
         // useradd is skipped.
         for (int run = 0; run < 6; ++run) host.answer(0);
         host.answer(0, "997\n");
         for (const auto& folder : above_root()) {
           if (fs::path(folder) == dir_.path()) {
             // A failed setfacl ends the run without a second check, so no third answer is queued
             // for this folder.
             host.answer(1).answer(1, "setfacl: Operation not supported\n");
             break;
           }
           host.answer(0);
         }
       },
       "Samba share configuration failed: the account TarnbeckBoot cannot pass the folder " + refused_folder +
           " above the media folder (setfacl: Operation not supported). Allow it with \"setfacl -m u:TarnbeckBoot:x " +
           refused_folder + "\" or \"chmod o+x " + refused_folder + "\""},
      {"a share clients cannot open",
       [this](FakeHost& host) {
         host.with_program("smbclient");
         queue_run(host, true);
         // The reason is taken from this line since it does not start with two blanks.
         host.answer(1, "tree connect failed: NT_STATUS_BAD_NETWORK_NAME\n");
       },
       "Samba share configuration failed: Windows clients cannot open \\\\10.99.0.1\\Tarnbeck$ as "
       "WORKSHOP-PC\\TarnbeckBoot: NT_STATUS_BAD_NETWORK_NAME"},
  };
  for (const Case& c : cases) {
    // A new host per case keeps answers from leaking into the next one; the directory is shared,
    // and the last case gets as far as adding the include to smb.conf.
    FakeHost host(false);
    c.queue(host);
    try {
      configure(host);
      ADD_FAILURE() << c.what;
    } catch (const std::runtime_error& error) {
      // Compares the start alone, as the passage error goes on with advice about moving the media
      // root.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << c.what << ": " << error.what();
    }
    EXPECT_EQ(dir_.read("data/windows/.share-ready.json"), "{\"configured\": \"earlier\"}") << c.what;
  }
}

}  // namespace
}  // namespace tarnbeck
