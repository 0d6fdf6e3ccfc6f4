"""The read-only media share on Linux: the engine's share step against a real Samba.

Runs inside the test's own network namespace with a private copy of /etc (run_isolated.sh), so
the deployment account it creates never reaches the host. smbd runs on Debian's packaged
smb.conf with only the lines that keep its files in the test's folder, and is stopped on every
exit path. The install root lies below a folder of mode 0700, as anywhere under /root would.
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

from harness import InstallRoot, SERVER_IP, in_private_namespace, private_samba_config

COMPUTER = "BENCHSRV"
PASSWORD = "Workshop-Share-Pass-1"
MEDIA = {"win11/setup.exe": b"MZ setup", "win11/sources/install.wim": b"W" * 70000, "win11/boot/bcd": b"bcd"}


@unittest.skipUnless(in_private_namespace(), "needs the private namespace of run_isolated.sh")
class SambaShare(unittest.TestCase):
    def setUp(self):
        self.samba = tempfile.mkdtemp(prefix="tarnbeck-samba-")
        self.addCleanup(shutil.rmtree, self.samba, True)
        self.samba_config = private_samba_config(self.samba)
        with open(self.samba_config) as f:
            self.samba_config_text = f.read()
        self.closed = tempfile.mkdtemp(prefix="tarnbeck-closed-")  # mode 0700: no other account passes
        self.addCleanup(shutil.rmtree, self.closed, True)
        self.root = InstallRoot({"samba_config_file": self.samba_config, "smb_password": PASSWORD},
                                parent=self.closed)
        self.addCleanup(self.root.close)
        for name, data in MEDIA.items():
            self.root.write("data/windows/" + name, data)
        self.smbd = None
        self.addCleanup(self.stop_smbd)

    def configure_share(self):
        result = self.root.run("--configure-share", env={"COMPUTERNAME": COMPUTER})
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result

    def start_smbd(self, address=SERVER_IP):
        # A session of its own: smbd ends its whole process group when it stops.
        self.smbd = subprocess.Popen(["smbd", "--foreground", "--no-process-group", "-s", self.samba_config],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                socket.create_connection((address, 445), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        self.fail("smbd did not start")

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

    def as_account(self, *command):
        return subprocess.run(["runuser", "-u", "TarnbeckBoot", "--", *command], capture_output=True, timeout=10)

    def media_tree(self):
        tree = {}
        top = self.root.file("data", "windows")
        for folder, _, files in os.walk(top):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    tree[os.path.relpath(path, top)] = hashlib.sha256(f.read()).hexdigest()
        return tree

    def test_a_running_smbd_on_the_stock_configuration_serves_the_share_it_is_told_of(self):
        self.start_smbd()  # before the registry include exists: no restart is needed for it
        result = self.configure_share()
        self.assertIn(f'Added "include = registry" to the [global] section of {self.samba_config}', result.stdout)
        self.assertIn(f"Windows media share is ready: \\\\{COMPUTER}\\Tarnbeck$\n", result.stdout)
        self.assertIn(f"Read-only deployment account: {COMPUTER}\\TarnbeckBoot\n", result.stdout)
        marker = json.loads(self.root.read("data/windows/.share-ready.json"))
        self.assertEqual(list(marker), ["configured", "computer_name", "share_name", "path", "account", "access"])
        self.assertEqual(marker["account"], f"{COMPUTER}\\TarnbeckBoot")
        with open(self.samba_config + ".tarnbeck-backup") as f:
            self.assertEqual(f.read(), self.samba_config_text)
        with open(self.samba_config) as f:
            edited = f.read().split("\n")
        self.assertEqual([line for line in edited if line != "   include = registry"],
                         self.samba_config_text.split("\n"))
        self.assertLess(edited.index("   include = registry"), edited.index("[homes]"))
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

        # The folders above the media root let the account pass, and show it nothing.
        for folder in (self.closed, self.root.path):
            self.assertEqual(self.as_account("test", "-x", folder).returncode, 0, folder)
            self.assertNotEqual(self.as_account("ls", folder).returncode, 0, folder)
            acl = subprocess.run(["getfacl", "-cp", folder], capture_output=True, text=True, timeout=10).stdout
            self.assertIn("user:TarnbeckBoot:--x", acl)

    def test_without_smbd_nothing_is_claimed_and_the_next_run_proves_the_share(self):
        self.root.write("data/windows/.share-ready.json", b'{"configured": "earlier"}')
        result = self.configure_share()
        self.assertNotIn("is ready", result.stdout)
        self.assertIn("\n  sudo systemctl enable --now smbd\n  sudo tarnbeck --configure-share\n", result.stdout)
        self.assertEqual(self.root.read("data/windows/.share-ready.json"), b'{"configured": "earlier"}')

        self.start_smbd()
        result = self.configure_share()
        self.assertIn(f"Windows media share is ready: \\\\{COMPUTER}\\Tarnbeck$\n", result.stdout)
        self.assertNotIn("Added", result.stdout)  # the include stands since the first run
        self.assertEqual(json.loads(self.root.read("data/windows/.share-ready.json"))["share_name"], "Tarnbeck$")
        self.assertEqual(self.smbclient("ls").returncode, 0)

    def test_a_share_clients_cannot_reach_is_an_error_and_not_marked(self):
        # smbd listens on loopback only, so clients at the server address find nothing.
        with open(self.samba_config, "a") as conf:
            conf.write("\n[global]\n   interfaces = lo\n   bind interfaces only = yes\n")
        self.start_smbd(address="127.0.0.1")
        result = self.root.run("--configure-share", env={"COMPUTERNAME": COMPUTER})
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"ERROR: Samba share configuration failed: Windows clients cannot open \\\\{SERVER_IP}\\Tarnbeck$ "
                      f"as {COMPUTER}\\TarnbeckBoot: NT_STATUS_CONNECTION_REFUSED", result.stdout)
        self.assertFalse(os.path.exists(self.root.file("data", "windows", ".share-ready.json")))

    def test_running_again_keeps_one_share_and_the_current_password(self):
        self.start_smbd()
        self.configure_share()
        config = dict(self.root.config, smb_password="Second-Share-Pass-22")
        self.root.write_config(config)
        self.configure_share()
        shares = subprocess.run(["net", "-s", self.samba_config, "conf", "listshares"], capture_output=True,
                                text=True, timeout=20)
        self.assertEqual(shares.stdout.split(), ["Tarnbeck$"])
        self.assertEqual(self.smbclient("ls", password="Second-Share-Pass-22").returncode, 0)
        self.assertIn("NT_STATUS_LOGON_FAILURE", self.smbclient("ls").stdout)

    def test_the_setup_script_maps_what_the_share_serves(self):
        self.root.write("data/http/images/win11-24h2/boot.wim", b"B")
        self.root.write("data/http/images/win11-24h2/image.json",
                        json.dumps({"type": "windows_media", "media_id": "win11", "name": "Windows 11"}))
        self.start_smbd()
        server = self.root.start("--skip-download", env={"COMPUTERNAME": COMPUTER})
        self.assertTrue(self.root.wait_for_log("Dashboard and HTTP boot server"), self.root.log_text())
        self.assertTrue(os.path.exists(self.root.file("data", "windows", ".share-ready.json")))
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
