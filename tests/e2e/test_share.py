"""The read-only media share on Linux: the engine's share step against a real Samba.

Runs inside the test's own network namespace with a private copy of /etc (run_isolated.sh), so
the deployment account it creates never reaches the host. smbd is started on a private
configuration and stopped on every exit path.
"""

import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

from harness import InstallRoot, SERVER_IP, in_private_namespace

COMPUTER = "BENCHSRV"
PASSWORD = "Workshop-Share-Pass-1"
MEDIA = {"win11/setup.exe": b"MZ setup", "win11/sources/install.wim": b"W" * 70000, "win11/boot/bcd": b"bcd"}


def private_samba_config(folder):
    for sub in ("state", "private", "lock", "cache", "pid", "ncalrpc"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    config = os.path.join(folder, "smb.conf")
    with open(config, "w") as out:
        out.write(f"""[global]
   netbios name = {COMPUTER}
   workgroup = WORKSHOP
   server role = standalone server
   security = user
   map to guest = never
   passdb backend = tdbsam
   state directory = {folder}/state
   private dir = {folder}/private
   lock directory = {folder}/lock
   cache directory = {folder}/cache
   pid directory = {folder}/pid
   ncalrpc dir = {folder}/ncalrpc
   log file = {folder}/log.%m
   interfaces = {SERVER_IP}
   bind interfaces only = yes
   disable netbios = yes
   smb ports = 445
   load printers = no
   include = registry
""")
    return config


@unittest.skipUnless(in_private_namespace(), "needs the private namespace of run_isolated.sh")
class SambaShare(unittest.TestCase):
    def setUp(self):
        self.samba = tempfile.mkdtemp(prefix="tarnbeck-samba-")
        self.addCleanup(shutil.rmtree, self.samba, True)
        self.samba_config = private_samba_config(self.samba)
        self.root = InstallRoot({"samba_config_file": self.samba_config, "smb_password": PASSWORD})
        self.addCleanup(self.root.close)
        os.chmod(self.root.path, 0o755)  # as an install root is; the share grants the rest
        for name, data in MEDIA.items():
            self.root.write("data/windows/" + name, data)
        self.smbd = None
        self.addCleanup(self.stop_smbd)

    def configure_share(self):
        result = self.root.run("--configure-share", env={"COMPUTERNAME": COMPUTER})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result

    def start_smbd(self):
        # A session of its own: smbd ends its whole process group when it stops.
        self.smbd = subprocess.Popen(["smbd", "--foreground", "--no-process-group", "-s", self.samba_config], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                socket.create_connection((SERVER_IP, 445), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        self.fail("smbd did not start")

    def reload_smbd(self):
        subprocess.run(["smbcontrol", "-s", self.samba_config, "smbd", "reload-config"], capture_output=True,
                       timeout=20)
        time.sleep(0.5)

    def stop_smbd(self):
        if self.smbd and self.smbd.poll() is None:
            self.smbd.send_signal(signal.SIGTERM)
            try:
                self.smbd.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.smbd.kill()
                self.smbd.wait(timeout=10)
        # smbd starts its RPC helpers (samba-dcerpcd and its workers) on demand, in groups of
        # their own; every process that names this test's private configuration ends here.
        for signal_name in ("-TERM", "-KILL"):
            subprocess.run(["pkill", signal_name, "-f", self.samba], capture_output=True, timeout=10)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and subprocess.run(["pgrep", "-f", self.samba],
                                                                 capture_output=True).returncode == 0:
                time.sleep(0.1)

    def smbclient(self, command, user=f"{COMPUTER}\\TarnbeckBoot", password=PASSWORD, share="Tarnbeck$"):
        credentials = ["-N"] if user is None else ["-U", f"{user}%{password}"]
        return subprocess.run(["smbclient", "-s", self.samba_config, f"//{SERVER_IP}/{share}", *credentials,
                               "-c", command], capture_output=True, text=True, timeout=30)

    def media_tree(self):
        tree = {}
        top = self.root.file("data", "windows")
        for folder, _, files in os.walk(top):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    tree[os.path.relpath(path, top)] = hashlib.sha256(f.read()).hexdigest()
        return tree

    def test_the_account_reads_the_media_and_nothing_can_change_them(self):
        result = self.configure_share()
        self.assertIn(f"Windows media share is ready: \\\\{COMPUTER}\\Tarnbeck$\n", result.stdout)
        self.assertIn(f"Read-only deployment account: {COMPUTER}\\TarnbeckBoot\n", result.stdout)
        marker = json.loads(self.root.read("data/windows/.share-ready.json"))
        self.assertEqual(list(marker), ["configured", "computer_name", "share_name", "path", "account", "access"])
        self.assertEqual(marker["account"], f"{COMPUTER}\\TarnbeckBoot")
        self.start_smbd()
        before = self.media_tree()

        listing = self.smbclient("ls win11\\*")
        self.assertEqual(listing.returncode, 0, listing.stdout + listing.stderr)
        self.assertIn("setup.exe", listing.stdout)
        copy = os.path.join(self.samba, "copy.wim")
        fetched = self.smbclient(f"get win11\\sources\\install.wim {copy}")
        self.assertEqual(fetched.returncode, 0, fetched.stdout + fetched.stderr)
        with open(copy, "rb") as f:
            self.assertEqual(f.read(), MEDIA["win11/sources/install.wim"])

        upload = os.path.join(self.samba, "upload.txt")
        with open(upload, "w") as f:
            f.write("not allowed")
        for command in (f"put {upload} win11\\new.txt", "rm win11\\setup.exe", "rename win11\\setup.exe win11\\x.exe",
                        "mkdir win11\\new", "rmdir win11\\boot"):
            attempt = self.smbclient(command)
            self.assertRegex(attempt.stdout + attempt.stderr, r"NT_STATUS_(ACCESS_DENIED|MEDIA_WRITE_PROTECTED)",
                             command)
        self.assertEqual(self.media_tree(), before)

        wrong = self.smbclient("ls", password="not-the-password-1")
        self.assertNotEqual(wrong.returncode, 0)
        self.assertIn("NT_STATUS_LOGON_FAILURE", wrong.stdout + wrong.stderr)
        anonymous = self.smbclient("ls", user=None)
        self.assertNotEqual(anonymous.returncode, 0)
        shares = subprocess.run(["smbclient", "-s", self.samba_config, "-N", "-L", f"//{SERVER_IP}"],
                                capture_output=True, text=True, timeout=30)
        self.assertNotIn("Tarnbeck$", shares.stdout)

    def test_running_again_keeps_one_share_and_the_current_password(self):
        self.configure_share()
        self.start_smbd()
        config = dict(self.root.config, smb_password="Second-Share-Pass-22")
        self.root.write_config(config)
        self.configure_share()
        self.reload_smbd()
        shares = subprocess.run(["net", "-s", self.samba_config, "conf", "listshares"], capture_output=True,
                                text=True, timeout=20)
        self.assertEqual(shares.stdout.split(), ["Tarnbeck$"])
        self.assertEqual(self.smbclient("ls", password="Second-Share-Pass-22").returncode, 0)
        self.assertIn("NT_STATUS_LOGON_FAILURE", self.smbclient("ls").stdout)

    def test_the_setup_script_maps_what_the_share_serves(self):
        self.root.write("data/http/images/win11-24h2/boot.wim", b"B")
        self.root.write("data/http/images/win11-24h2/image.json",
                        json.dumps({"type": "windows_media", "media_id": "win11", "name": "Windows 11"}))
        server = self.root.start("--skip-download", env={"COMPUTERNAME": COMPUTER})
        self.assertTrue(self.root.wait_for_log("Dashboard and HTTP boot server"), self.root.log_text())
        self.assertTrue(os.path.exists(self.root.file("data", "windows", ".share-ready.json")))
        self.start_smbd()
        url = f"http://{SERVER_IP}:{self.root.config['http_port']}/boot/inject/win11-24h2/tarnbeck-setup.cmd"
        with urllib.request.urlopen(url, timeout=10) as answer:
            script = answer.read().decode("ascii")
        variables = dict(re.findall(r'^set "(TARNBECK_\w+)=(.*)"\r$', script, re.M))
        self.assertEqual(variables["TARNBECK_SERVER"], SERVER_IP)
        self.assertEqual(variables["TARNBECK_DRIVE"], "Z:")
        fetched = self.smbclient(f"get {variables['TARNBECK_MEDIA']}\\setup.exe {self.samba}/setup.exe",
                                 user=variables["TARNBECK_USER"], password=variables["TARNBECK_PASSWORD"],
                                 share=variables["TARNBECK_SHARE"])
        self.assertEqual(fetched.returncode, 0, fetched.stdout + fetched.stderr)
        with open(os.path.join(self.samba, "setup.exe"), "rb") as f:
            self.assertEqual(f.read(), MEDIA["win11/setup.exe"])
        self.root.interrupt(server)

    def test_without_samba_the_command_names_the_package_and_the_server_still_starts(self):
        env = {"COMPUTERNAME": COMPUTER, "PATH": "/nonexistent"}
        result = self.root.run("--configure-share", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Samba is not installed: install the samba package", result.stdout)
        server = self.root.start("--skip-download", env=env)
        self.assertTrue(self.root.wait_for_log("Dashboard and HTTP boot server"), self.root.log_text())
        self.assertIn("[WARNING] Complete Windows installations may fail until the SMB share is repaired: "
                      "Samba is not installed", self.root.log_text())
        self.root.interrupt(server)


if __name__ == "__main__":
    unittest.main()
