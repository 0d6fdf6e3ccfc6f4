"""The Debian package, installed, upgraded, removed and purged with the real apt and dpkg in a
throwaway root, its service unit checked by systemd-analyze, and the whole package by lintian."""

import json
import os
import re
import stat
import subprocess
import tempfile
import unittest

from throwaway_root import ThrowawayRoot

DEB = os.environ["TARNBECK_DEB"]
VERSION = os.environ["TARNBECK_VERSION"]
SOURCE = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
STATE = "/var/lib/tarnbeck"


def payload_folders():
    """The data tree of the install root, which the package creates under the state folder."""
    base = os.path.join(SOURCE, "payload")
    return sorted(os.path.relpath(folder, base) for folder, _, _ in os.walk(base) if folder != base)


def later_version(deb, work):
    """The same package with a higher version, as the next release would be."""
    tree = os.path.join(work, "tree")
    subprocess.run(["dpkg-deb", "-R", deb, tree], check=True)
    control = os.path.join(tree, "DEBIAN", "control")
    with open(control, encoding="utf-8") as f:
        text = f.read()
    with open(control, "w", encoding="utf-8") as f:
        f.write(text.replace(f"Version: {VERSION}\n", f"Version: {VERSION}+1\n"))
    output = os.path.join(work, f"tarnbeck_{VERSION}+1_amd64.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, output], check=True, capture_output=True)
    return output


class DebianPackageTest(unittest.TestCase):
    def setUp(self):
        self.root = ThrowawayRoot()
        self.addCleanup(self.root.close)
        self.deb = self.root.copy_in(DEB, "/tmp/" + os.path.basename(DEB))

    def install(self, deb):
        # The test's network namespace has no way out, so apt can take nothing but the package
        # itself and what the machine already has.
        return self.root.run("apt-get", "install", "-y", "-o", "Acquire::Retries=0", deb)

    def installed_version(self):
        result = self.root.run("dpkg-query", "-W", "-f=${Status} ${Version}", "tarnbeck", check=False)
        return result.stdout

    def write_state(self):
        """What a workshop keeps: its settings, imported media and a deployment report."""
        config = json.loads(self.root.run("cat", f"{STATE}/config.json").stdout)
        config["http_port"] = 8123
        with open(self.root.file(f"{STATE}/config.json"), "w", encoding="utf-8") as f:
            json.dump(config, f)
        os.makedirs(self.root.file(f"{STATE}/data/windows/win11"))
        for path, text in ((f"{STATE}/data/windows/win11/setup.exe", "media"),
                           (f"{STATE}/data/deployments/r1.json", "{}")):
            with open(self.root.file(path), "w", encoding="utf-8") as f:
                f.write(text)

    def assert_state_kept(self):
        with open(self.root.file(f"{STATE}/config.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["http_port"], 8123)
        self.assertTrue(os.path.isfile(self.root.file(f"{STATE}/data/windows/win11/setup.exe")))
        self.assertTrue(os.path.isfile(self.root.file(f"{STATE}/data/deployments/r1.json")))

    def test_install_lays_out_debian_places_and_configure_writes_the_state_folder(self):
        self.install(self.deb)
        self.assertEqual(self.installed_version(), f"install ok installed {VERSION}")
        listed = self.root.run("dpkg", "-L", "tarnbeck").stdout.split()
        self.assertIn("/usr/sbin/tarnbeck", listed)
        self.assertIn("/usr/share/tarnbeck/config.default.json", listed)
        self.assertIn("/lib/systemd/system/tarnbeck.service", listed)
        # The Windows tool scripts have nothing to run them on Linux.
        self.assertFalse([p for p in listed if p.endswith(".ps1") or p.startswith("/usr/share/tarnbeck/tools")])
        for prefix in ("/opt", STATE, "/var/log", "/etc"):
            self.assertFalse([p for p in listed if p == prefix or p.startswith(prefix + "/")], prefix)

        for folder in payload_folders():
            if folder != "logs":
                self.assertTrue(os.path.isdir(self.root.file(f"{STATE}/{folder}")), folder)
        self.assertEqual(os.readlink(self.root.file(f"{STATE}/logs")), "/var/log/tarnbeck")
        self.assertTrue(os.path.isdir(self.root.file("/var/log/tarnbeck")))
        self.assertEqual(stat.S_IMODE(os.stat(self.root.file(f"{STATE}/config.json")).st_mode), 0o600)
        with open(self.root.file(f"{STATE}/config.json"), encoding="utf-8") as f:
            self.assertFalse(json.load(f)["open_dashboard"])
        # Installed disabled: no link from any target's wants folder.
        wants = self.root.run("find", "/etc/systemd/system", "-name", "tarnbeck.service").stdout
        self.assertEqual(wants, "")

        # Anyone may ask for the help, though only root may write the state.
        result = self.root.run("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "tarnbeck", "--help")
        self.assertIn("--link-suite URL", result.stdout)
        help_text = result.stdout

        answers = "192.0.2.44\n8090\nn\nn\n"
        result = self.root.run("tarnbeck", "--configure", input_text=answers)
        self.assertIn(f"Saved {STATE}/config.json", result.stdout)
        with open(self.root.file(f"{STATE}/config.json"), encoding="utf-8") as f:
            config = json.load(f)
        self.assertEqual((config["server_ip"], config["http_port"]), ("192.0.2.44", 8090))
        # The engine's rewrite keeps the file its owner's alone: it holds the share password.
        self.assertEqual(stat.S_IMODE(os.stat(self.root.file(f"{STATE}/config.json")).st_mode), 0o600)
        self.assertTrue(os.path.isfile(self.root.file("/var/log/tarnbeck/tarnbeck.log")))

        # The manual lists every option of the program's help and its exit codes, and is dated.
        manual = self.root.run("zcat", "/usr/share/man/man8/tarnbeck.8.gz").stdout
        self.assertRegex(manual, r'^\.TH TARNBECK 8 "\d{4}-\d{2}-\d{2}"')
        self.assertIn(".SH OPTIONS", manual)
        self.assertIn(".SH EXIT STATUS", manual)
        for option in re.findall(r"^  --([a-z-]+)", help_text, re.M):
            self.assertIn("\\-\\-" + option.replace("-", "\\-"), manual, option)
        for code in ("0", "1", "2", "3", "130"):
            self.assertIn(f".B {code}\n", manual)
        copyright_text = self.root.run("cat", "/usr/share/doc/tarnbeck/copyright").stdout
        self.assertIn("Niels Lohmann", copyright_text)
        self.assertIn("Permission is hereby granted, free of charge", copyright_text)

        verify = self.root.run("systemd-analyze", "verify", "/lib/systemd/system/tarnbeck.service", check=False)
        self.assertEqual((verify.returncode, verify.stdout, verify.stderr), (0, "", ""))

    def test_upgrade_keeps_configuration_media_reports_and_an_enabled_service(self):
        self.install(self.deb)
        self.write_state()
        wants = "/etc/systemd/system/multi-user.target.wants/tarnbeck.service"
        self.root.run("systemctl", "enable", "tarnbeck.service")
        self.assertTrue(os.path.islink(self.root.file(wants)))
        with tempfile.TemporaryDirectory() as work:
            newer = self.root.copy_in(later_version(DEB, work), "/tmp/newer.deb")
        self.install(newer)
        self.assertEqual(self.installed_version(), f"install ok installed {VERSION}+1")
        self.assert_state_kept()
        self.assertTrue(os.path.islink(self.root.file(wants)))

    def test_remove_keeps_the_state_and_purge_deletes_it(self):
        self.install(self.deb)
        self.write_state()
        os.makedirs(self.root.file("/etc/tarnbeck"), exist_ok=True)
        with open(self.root.file("/etc/tarnbeck/link.json"), "w", encoding="utf-8") as f:
            f.write("{}")

        self.root.run("dpkg", "-r", "tarnbeck")
        self.assertFalse(os.path.exists(self.root.file("/usr/sbin/tarnbeck")))
        self.assertTrue(self.installed_version().startswith("deinstall ok config-files"))
        self.assert_state_kept()
        self.assertTrue(os.path.isfile(self.root.file("/etc/tarnbeck/link.json")))

        self.root.run("dpkg", "-P", "tarnbeck")
        self.assertEqual(self.installed_version(), "")
        for path in (STATE, "/var/log/tarnbeck", "/etc/tarnbeck"):
            self.assertFalse(os.path.lexists(self.root.file(path)), path)


class LintianTest(unittest.TestCase):
    def test_lintian_reports_no_errors_or_warnings(self):
        result = subprocess.run(["lintian", "--tag-display-limit", "0", DEB], capture_output=True, text=True,
                                timeout=600)
        findings = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual(findings, [], result.stdout)
        self.assertIn(result.returncode, (0, 2), result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
