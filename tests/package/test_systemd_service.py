"""The Debian package on a stock Debian 12 booted with systemd (systemd-nspawn, scripts/build-systemd-root.sh):
installed with apt, enabled and used as an administrator would, under the unit's own sandbox, then
upgraded in place, removed, reinstalled and purged. Everything runs offline inside the network
namespace of run_isolated.sh; the container is the server (CONTAINER_IP) and this namespace plays
the workshop LAN (HOST_IP: a download site for the boot files, an HTTP client)."""

import json
import os
import pty
import re
import select
import shutil
import sys
import tempfile
import time
import unittest
import urllib.request

from booted_root import CONTAINER_IP, HOST_IP, BootedRoot

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import test_boot_files  # noqa: E402  (the download site and its certificate authority)
from test_media_import import EDITIONS, make_iso, make_wim  # noqa: E402

DEB = os.environ["TARNBECK_DEB"]
STATE = "/var/lib/tarnbeck"
# Media kept outside the state, in a folder the account cannot pass until the share step lets it.
MEDIA = "/srv/workshop/windows"
ACCOUNT = "TarnbeckBoot"
UNIT = "tarnbeck.service"


def make_windows_iso(folder):
    """A small Windows installation ISO, as the inbox receives one."""
    payload = os.path.join(folder, "payload")
    os.makedirs(os.path.join(payload, "Windows", "System32"))
    with open(os.path.join(payload, "Windows", "System32", "winload.efi"), "wb") as out:
        out.write(os.urandom(4096))
    media = os.path.join(folder, "media")
    os.makedirs(os.path.join(media, "sources"))
    with open(os.path.join(media, "setup.exe"), "wb") as out:
        out.write(b"MZ" + os.urandom(1000))
    make_wim(payload, os.path.join(media, "sources", "boot.wim"))
    make_wim(payload, os.path.join(media, "sources", "install.wim"), EDITIONS)
    iso = os.path.join(folder, "Lab Win.iso")
    make_iso(media, iso)
    return iso


def http_status(path, timeout=3):
    try:
        with urllib.request.urlopen(f"http://{CONTAINER_IP}:8080{path}", timeout=timeout) as response:
            return response.status
    except OSError:
        return None


@unittest.skipUnless(os.environ.get("TARNBECK_IN_NETNS") == "1", "needs the private namespaces of run_isolated.sh")
class BootedServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarnbeck-systemd-test-")
        cls.iso = make_windows_iso(cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            os.environ.pop(name, None)
        self.root = BootedRoot()
        self.addCleanup(self.root.close)
        shutil.copy2(DEB, self.root.file("/root/tarnbeck.deb"))
        self.root.boot()
        self.stock_smb_conf = self.root.run("cat", "/etc/samba/smb.conf").stdout

    # -- the administrator's steps ------------------------------------------------------------------

    def install(self):
        self.root.run("apt-get", "install", "-y", "-o", "Acquire::Retries=0", "/root/tarnbeck.deb", timeout=300)

    def configure(self, **values):
        config = json.loads(self.root.run("cat", f"{STATE}/config.json").stdout)
        config.update(values)
        self.root.write(f"{STATE}/config.json", json.dumps(config, indent=2) + "\n", mode=0o600)

    def serve_boot_files(self):
        """The boot files' download site on the LAN side, its authority given to the engine."""
        test_boot_files.CERTS = tempfile.mkdtemp(prefix="tarnbeck-certs-", dir=self.root.base)
        test_boot_files.make_certificates(test_boot_files.CERTS)
        site = test_boot_files.DownloadServer()
        self.addCleanup(site.close)
        site.publish(test_boot_files.package())
        shutil.copy(os.path.join(test_boot_files.CERTS, "trusted-ca.pem"), self.root.file(f"{STATE}/download-ca.pem"))
        return {"boot_package_url": site.url("/latest/download/ipxeboot.tar.gz"),
                "wimboot_url": site.url("/latest/download/wimboot"), "download_ca_file": f"{STATE}/download-ca.pem"}

    def allow_media_folder(self):
        """The README's drop-in for media kept outside /var/lib/tarnbeck."""
        os.makedirs(self.root.file("/etc/systemd/system/tarnbeck.service.d"), exist_ok=True)
        self.root.write("/etc/systemd/system/tarnbeck.service.d/media.conf",
                        "[Service]\nReadWritePaths=/srv/workshop\n")
        self.root.run("install", "-d", "-m", "0700", "/srv/workshop")
        self.root.run("install", "-d", "-m", "0755", MEDIA)
        self.root.run("systemctl", "daemon-reload")

    def drop_iso(self):
        """An ISO copied into the inbox a while ago, so the first scan takes it."""
        target = self.root.file(f"{STATE}/data/iso-inbox/Lab Win.iso")
        shutil.copy(self.iso, target)
        past = time.time() - 60
        os.utime(target, (past, past))

    def state(self):
        values = self.root.show(UNIT, "ActiveState", "SubState", "MainPID", "NRestarts", "ExecMainStatus",
                                "Result", "StatusText")
        return values

    def journal(self, *options):
        return self.root.run("journalctl", "--no-pager", "-o", "cat", *options).stdout

    def share_lists_media(self, password):
        """The account lists the media on the share and reads Windows Setup from it, as WinPE does."""
        result = self.root.run("smbclient", f"//{CONTAINER_IP}/Tarnbeck$", "-U", f"{ACCOUNT}%{password}", "-c",
                               "ls; get lab-win\\setup.exe /dev/null", check=False)
        text = result.stdout + result.stderr
        return result.returncode == 0 and "lab-win" in result.stdout.lower() and "NT_STATUS" not in text, text

    def acl_entries_of_account(self, folder):
        return [line for line in self.root.run("getfacl", "-R", "-p", folder).stdout.splitlines() if ACCOUNT in line]

    def configure_at_terminal(self, answers):
        """tarnbeck --configure typed at a terminal (a pseudo-terminal on the command's standard input)."""
        master, slave = pty.openpty()
        process = self.root.popen("tarnbeck", "--configure", stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        output, sent = b"", False
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                output += chunk
                if not sent and b"Server IPv4 address" in output:
                    os.write(master, answers.encode())
                    sent = True
            elif process.poll() is not None:
                break
        process.wait(timeout=10)
        os.close(master)
        return process.returncode, output.decode(errors="replace")

    # -- the tests ---------------------------------------------------------------------------------

    def test_service_serves_under_its_sandbox_stops_restarts_and_survives_a_late_address(self):
        self.install()
        self.allow_media_folder()
        self.configure(server_ip=CONTAINER_IP, windows_media_root=MEDIA, **self.serve_boot_files())
        self.drop_iso()

        # The first start downloads the boot files under the sandbox; the inbox imports the ISO
        # with 7-Zip and the share step publishes it.
        began = time.monotonic()
        self.root.run("systemctl", "enable", "--now", UNIT, timeout=180)
        self.assertEqual(self.state()["ActiveState"], "active", self.journal("-u", UNIT))
        self.assertTrue(os.path.isfile(self.root.file(f"{STATE}/data/http/boot/wimboot")))
        self.assertTrue(os.path.isfile(self.root.file(f"{STATE}/data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi")))
        self.assertEqual(http_status("/clients"), 200)
        sockets = self.root.run("ss", "-Hlun").stdout
        for port in (":67 ", ":69 ", ":4011 "):
            self.assertIn(port, sockets)
        self.root.wait_for("the share marker", lambda: os.path.isfile(self.root.file(f"{MEDIA}/.share-ready.json")),
                           timeout=120)
        self.root.wait_for("the serving status line",
                           lambda: self.state()["StatusText"] == "Serving 1 media to PXE clients", timeout=30)
        config = json.loads(self.root.run("cat", f"{STATE}/config.json").stdout)
        listed, text = self.share_lists_media(config["smb_password"])
        self.assertTrue(listed, text)
        self.assertLess(time.monotonic() - began, 170)

        # Later starts run the share step at start, inside the sandbox, without a PAM session.
        self.root.run("systemctl", "restart", UNIT, timeout=120)
        self.assertEqual(self.state()["ActiveState"], "active")
        journal = self.journal("-b")
        self.assertNotIn("pam_unix(runuser", journal)
        self.assertNotIn("may fail until the SMB share is repaired", self.journal("-u", UNIT))
        self.assertTrue(self.share_lists_media(config["smb_password"])[0])

        exposure = self.root.run("systemd-analyze", "security", "--no-pager", UNIT).stdout
        level = float(re.search(r"Overall exposure level for tarnbeck.service: (\d+\.\d+)", exposure).group(1))
        self.assertLessEqual(level, 3.0, exposure)

        # Stopped in order within the unit's 10 s.
        began = time.monotonic()
        self.root.run("systemctl", "stop", UNIT, timeout=30)
        self.assertLess(time.monotonic() - began, 10)
        self.assertEqual((self.state()["ActiveState"], self.state()["Result"]), ("inactive", "success"))

        # The log folder comes back at the next start, even when deleted.
        self.root.run("rm", "-rf", "/var/log/tarnbeck")
        self.root.run("systemctl", "start", UNIT, timeout=120)
        self.assertTrue(os.path.isfile(self.root.file("/var/log/tarnbeck/tarnbeck.log")))

        # A killed engine is started again.
        first = self.state()["MainPID"]
        self.root.run("systemctl", "kill", "--signal=KILL", UNIT)
        self.root.wait_for("the restart after a kill", lambda: self.state()["ActiveState"] == "active" and
                           self.state()["MainPID"] not in ("0", first), timeout=40)

        # A hung engine stops feeding the watchdog and is restarted (a short watchdog for the test).
        self.root.write("/etc/systemd/system/tarnbeck.service.d/watchdog.conf", "[Service]\nWatchdogSec=3\n")
        self.root.run("systemctl", "daemon-reload")
        self.root.run("systemctl", "restart", UNIT, timeout=120)
        hung = self.state()["MainPID"]
        self.root.run("kill", "-STOP", hung)
        self.root.wait_for("the restart of a hung engine", lambda: self.state()["ActiveState"] == "active" and
                           self.state()["MainPID"] not in ("0", hung), timeout=60)
        self.assertIn("Watchdog timeout", self.journal("-u", UNIT))
        os.remove(self.root.file("/etc/systemd/system/tarnbeck.service.d/watchdog.conf"))
        self.root.run("systemctl", "daemon-reload")

        # A port held by another program (smbd's 139) ends the start with 3, and no retry follows.
        self.root.run("systemctl", "stop", UNIT, timeout=30)
        self.configure(http_port=139)
        self.root.run("systemctl", "start", UNIT, timeout=60, check=False)
        time.sleep(8)  # longer than RestartSec
        state = self.state()
        self.assertEqual((state["ActiveState"], state["ExecMainStatus"], state["NRestarts"]),
                         ("failed", "3", "0"))
        self.assertIn("HTTP could not bind TCP port 139", self.journal("-u", UNIT))
        self.configure(http_port=8080)
        self.root.run("systemctl", "reset-failed", UNIT)

        # At boot the address arrives 8 s after the service starts (nmbd, which waits for an
        # address itself and would delay smbd and with it the service, is off).
        self.root.run("systemctl", "disable", "--now", "nmbd")
        self.root.poweroff()
        self.root.boot(address=False)
        time.sleep(8)
        self.assertNotEqual(self.state()["ActiveState"], "failed", self.journal("-b", "-u", UNIT))
        self.root.add_address()
        self.root.wait_for("serving on the late address", lambda: http_status("/clients") == 200, timeout=30)
        self.assertEqual(self.state()["ActiveState"], "active")
        self.assertIn(f"{CONTAINER_IP} is not an address of this computer yet; serving as soon as it is",
                      self.journal("-b", "-u", UNIT))

    def test_configure_offers_the_interface_addresses_without_a_default_route(self):
        self.install()
        code, output = self.configure_at_terminal("1\n\nn\nn\n")
        self.assertEqual(code, 0, output)
        self.assertIn(f"1) {CONTAINER_IP} (tb1)", output)
        config = json.loads(self.root.run("cat", f"{STATE}/config.json").stdout)
        self.assertEqual(config["server_ip"], CONTAINER_IP)
        # Without a terminal the command still ends, naming the setting to edit.
        result = self.root.run("tarnbeck", "--configure", input_text="", check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"Set server_ip in {STATE}/config.json", result.stdout)
        # Only root changes the suite link, and is told so.
        result = self.root.run("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "tarnbeck",
                               "--link-suite", "https://shop.example", input_text="", check=False)
        self.assertEqual(result.returncode, 1)
        self.assertIn("run it with sudo", result.stdout)

    def test_remove_reinstall_and_purge(self):
        self.install()
        self.allow_media_folder()
        self.configure(server_ip=CONTAINER_IP, windows_media_root=MEDIA)
        self.root.run("install", "-d", f"{MEDIA}/win11")
        self.root.write(f"{MEDIA}/win11/setup.exe", "MZ")
        self.root.run("tarnbeck", "--configure-share")
        self.assertTrue(self.acl_entries_of_account("/srv/workshop"))

        # Removed, reinstalled and enabled again: never masked, whether this version or an
        # earlier one (which masked the unit on removal) did the removing.
        for earlier_mask in (False, True):
            self.root.run("apt-get", "remove", "-y", "tarnbeck")
            self.assertTrue(self.root.run("test", "-f", f"{MEDIA}/.share-ready.json", check=False).returncode == 0)
            if earlier_mask:
                self.root.run("env", "DPKG_MAINTSCRIPT_PACKAGE=tarnbeck", "deb-systemd-helper", "mask", UNIT)
            self.install()
            self.assertNotEqual(self.root.run("systemctl", "is-enabled", UNIT, check=False).stdout.strip(), "masked")
            self.root.run("systemctl", "enable", UNIT)
            self.root.run("systemctl", "disable", UNIT)

        # Purged: nothing of the share is left; the account stays, locked and expired.
        self.root.run("apt-get", "purge", "-y", "tarnbeck")
        self.assertEqual(self.root.run("net", "conf", "listshares").stdout.strip(), "")
        self.assertNotIn(ACCOUNT, self.root.run("pdbedit", "-L").stdout)
        self.assertEqual(self.root.run("cat", "/etc/samba/smb.conf").stdout, self.stock_smb_conf)
        self.assertFalse(os.path.lexists(self.root.file("/etc/samba/smb.conf.tarnbeck-backup")))
        self.assertEqual(self.acl_entries_of_account("/srv/workshop"), [])
        status = self.root.run("passwd", "--status", ACCOUNT).stdout.split()
        self.assertEqual(status[1], "L")
        self.assertIn("Jan 02, 1970", self.root.run("chage", "--list", ACCOUNT).stdout)
        for path in (STATE, "/var/log/tarnbeck", "/etc/tarnbeck"):
            self.assertFalse(os.path.lexists(self.root.file(path)), path)


if __name__ == "__main__":
    unittest.main()
