"""Application bundles and deployment profiles made by the wizards through standard input, and
their answer file and post-install script served to clients: the answer files are checked with
xmllint, the stored files compared byte for byte."""

import hashlib
import json
import os
import subprocess
import tempfile
import unittest

from harness import InstallRoot, SERVER_IP
from test_http import raw_request

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "..", "engine", "boot", "testdata")
TOKEN = "Report-Token-For-The-Profiles-0123456789"
EDITIONS = [{"index": 1, "name": "Windows 11 Home"}, {"index": 6, "name": "Windows 11 Pro"}]
# Values no answer file may let change its markup.
HOSTILE = "Ad<m>&\"'\u00fc]]>"


def golden(name):
    with open(os.path.join(GOLDEN, name), "rb") as f:
        return f.read()


def xpath(document, path):
    """The text of the first element with that local-name path, read by xmllint."""
    expression = "string(/" + "".join("/*[local-name()='%s']" % part for part in path.split("/")) + ")"
    with tempfile.NamedTemporaryFile(suffix=".xml") as file:
        file.write(document)
        file.flush()
        result = subprocess.run(["xmllint", "--nonet", "--xpath", expression, file.name], capture_output=True,
                                timeout=30)
    text = result.stdout.decode("utf-8")
    return text[:-1] if text.endswith("\n") else text  # xmllint ends its output with a line feed


def well_formed(test, document):
    result = subprocess.run(["xmllint", "--nonet", "--noout", "-"], input=document, capture_output=True, timeout=30)
    test.assertEqual(result.returncode, 0, result.stderr.decode("utf-8", "replace"))


def add_media(root):
    root.write("data/http/images/win11/boot.wim", b"WIM")
    root.write("data/http/images/win11/image.json",
               json.dumps({"name": "Windows 11 24H2", "type": "windows_media", "media_id": "win11",
                           "editions": EDITIONS}))


def profile_json(values, created):
    """profile.json as the engine writes it: two-space indentation, members in their order."""
    record = dict(values)
    record["created"] = created
    return (json.dumps(record, indent=2, ensure_ascii=True) + "\n").encode()


class WizardTest(unittest.TestCase):
    def setUp(self):
        self.root = InstallRoot(config={"report_token": TOKEN})
        add_media(self.root)

    def tearDown(self):
        self.root.close()

    def profiles(self):
        folder = self.root.file("data", "profiles")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def create_bundle(self):
        self.root.write("installers/agent.msi", b"MSI" * 1000)
        self.root.write("installers/viewer.exe", b"EXE" * 700)
        answers = "Workshop tools\n%s\n\n\ny\n\"%s\"\n/S\nViewer\n\n" % (
            self.root.file("installers", "agent.msi"), self.root.file("installers", "viewer.exe"))
        return self.root.run("--create-app-bundle", "--name", "Workshop Essentials", input_text=answers)

    def test_bundle_wizard_copies_the_installers_with_their_digests(self):
        result = self.create_bundle()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Created application bundle 'Workshop Essentials' with 2 installer(s).", result.stdout)
        folder = self.root.file("data", "http", "packages", "workshop-essentials")
        with open(os.path.join(folder, "bundle.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        self.assertEqual(list(manifest), ["schema", "name", "description", "created", "installers"])
        self.assertEqual([(e["name"], e["file"], e["arguments"]) for e in manifest["installers"]],
                         [("agent", "agent.msi", "/qn /norestart"), ("Viewer", "viewer.exe", "/S")])
        for entry in manifest["installers"]:
            with open(os.path.join(folder, entry["file"]), "rb") as f:
                data = f.read()
            self.assertEqual(entry["sha256"], hashlib.sha256(data).hexdigest())
            self.assertEqual(entry["size_bytes"], len(data))

    def test_flags_only(self):
        result = self.root.run("--create-profile", "--media", "win11", "--name", "Shop PC", "--mode", "guided",
                               "--edition", "6", input_text="\n\n\n")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Created deployment profile 'Shop PC'.", result.stdout)
        self.assertEqual(self.profiles(), ["win11-shop-pc"])
        stored = self.root.read("data/profiles/win11-shop-pc/profile.json")
        created = json.loads(stored)["created"]
        self.assertEqual(stored, profile_json({
            "name": "Shop PC", "media_id": "win11", "edition_index": 6, "edition_name": "Windows 11 Pro",
            "mode": "guided", "wipe_disk0": False, "username": "", "job_reference": "", "computer_name": "",
            "app_bundle_id": "", "collect_report": True}, created))
        answer_file = self.root.read("data/profiles/win11-shop-pc/autounattend.xml")
        self.assertEqual(answer_file, golden("unattend_guided.xml"))
        well_formed(self, answer_file)

    def test_prompts_only_with_hostile_values(self):
        self.root.config.update({"default_locale": "en-GB" + HOSTILE, "default_timezone": HOSTILE})
        self.root.write_config()
        self.assertEqual(self.create_bundle().returncode, 0)
        answers = "\n".join(["1", "6", "erase", "ERASE DISK 0", "", "JOB-7", "bench-07", "1", "", HOSTILE,
                             "pw" + HOSTILE]) + "\n"
        result = self.root.run("--create-profile", input_text=answers)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Local administrator: " + HOSTILE, result.stdout)
        [profile_id] = self.profiles()
        self.assertEqual(profile_id, "win11-windows-11-pro-clean-disk-0")
        stored = self.root.read("data/profiles/%s/profile.json" % profile_id)
        self.assertEqual(stored, profile_json({
            "name": "Windows 11 Pro - Clean Disk 0", "media_id": "win11", "edition_index": 6,
            "edition_name": "Windows 11 Pro", "mode": "clean_disk0", "wipe_disk0": True, "username": HOSTILE,
            "job_reference": "JOB-7", "computer_name": "BENCH-07", "app_bundle_id": "workshop-essentials",
            "collect_report": True}, json.loads(stored)["created"]))
        answer_file = self.root.read("data/profiles/%s/autounattend.xml" % profile_id)
        well_formed(self, answer_file)
        self.assertNotIn(b"pw" + HOSTILE.encode(), stored)
        account = "unattend/settings/component/UserAccounts/LocalAccounts/LocalAccount"
        self.assertEqual(xpath(answer_file, account + "/Name"), HOSTILE)
        self.assertEqual(xpath(answer_file, account + "/Password/Value"), "pw" + HOSTILE)
        self.assertEqual(xpath(answer_file, "unattend/settings/component/AutoLogon/Username"), HOSTILE)
        self.assertEqual(xpath(answer_file, "unattend/settings/component/TimeZone"), HOSTILE)
        self.assertEqual(xpath(answer_file, "unattend/settings/component/SetupUILanguage/UILanguage"),
                         "en-GB" + HOSTILE)
        self.assertEqual(xpath(answer_file, "unattend/settings/component/ImageInstall/OSImage/InstallFrom/MetaData/Value"),
                         "6")

    def test_refusals_create_no_profile(self):
        cases = [
            ("a bad edition", ["--media", "win11", "--edition", "9"], "",
             "ERROR: That edition index is not available in this installer"),
            ("a bad mode", ["--media", "win11", "--edition", "6"], "3\n", "ERROR: Select guided or clean Disk 0 mode"),
            ("a bad computer name", ["--media", "win11", "--edition", "6", "--mode", "guided", "--name", "PC"],
             "\nBENCH_07\n\n",
             "ERROR: Computer name must be 1-15 letters, numbers or hyphens and cannot end with a hyphen"),
            ("an unknown media", ["--media", "win10", "--edition", "6"], "", "ERROR: Windows media was not found: win10"),
            ("the end of input", ["--media", "win11"], "", "ERROR: No answer: the input ended"),
        ]
        for what, flags, answers, message in cases:
            with self.subTest(what):
                result = self.root.run("--create-profile", *flags, input_text=answers)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(message, result.stdout)
        self.assertEqual(self.profiles(), [])


class ProfileRoutesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False, "report_token": TOKEN})
        add_media(root)
        for name, answers in (("Shop PC", "\n\n\n"), ("Broken", "\n\nn\n")):
            result = root.run("--create-profile", "--media", "win11", "--name", name, "--mode", "guided",
                              "--edition", "6", input_text=answers)
            assert result.returncode == 0, result.stdout + result.stderr
        root.write("data/profiles/win11-broken/autounattend.xml", b"<unattend><settings></unattend>")
        cls.port = root.config["http_port"]
        cls.process = root.start("--skip-download")
        if not root.wait_for_log("Dashboard and HTTP boot server"):
            root.close()
            raise AssertionError("the HTTP service did not start: " + root.log_text())

    @classmethod
    def tearDownClass(cls):
        code, out, _ = cls.root.interrupt(cls.process)
        cls.root.close()
        assert code == 0, out

    def get(self, path):
        status, headers, body = raw_request(self.port, b"GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path.encode())
        return status, dict(headers), body

    def test_answer_file_is_rendered_for_the_client(self):
        status, headers, body = self.get("/boot/profile/win11-shop-pc/autounattend.xml")
        self.assertIn(" 200 ", status)
        self.assertEqual(headers["Content-Type"], "application/xml; charset=utf-8")
        well_formed(self, body)
        self.assertNotIn(b"{{", body)
        command = xpath(body, "unattend/settings/component/FirstLogonCommands/SynchronousCommand/CommandLine")
        self.assertIn("'http://%s:%d/boot/profile/win11-shop-pc/postinstall.ps1'" % (SERVER_IP, self.port), command)

    def test_post_install_script_carries_the_byte_order_mark(self):
        status, headers, body = self.get("/boot/profile/win11-shop-pc/postinstall.ps1")
        self.assertIn(" 200 ", status)
        self.assertEqual(headers["Content-Type"], "text/plain; charset=utf-8")
        self.assertTrue(body.startswith(b"\xef\xbb\xbf# Halcrest Suite - Tarnbeck post-install automation\n"))
        self.assertIn(b"\n$ReportToken = '%s'\n" % TOKEN.encode(), body)
        self.assertIn(b"\n$CollectReport = $true\n", body)

    def test_unknown_profile_is_not_found(self):
        for path in ("/boot/profile/nope/autounattend.xml", "/boot/profile/nope/postinstall.ps1"):
            status, _, _ = self.get(path)
            self.assertIn(" 404 Installation profile not found", status)

    def test_broken_answer_file_gets_no_answer_and_the_server_goes_on(self):
        status, headers, body = self.get("/boot/profile/win11-broken/autounattend.xml")
        self.assertEqual((status, body), ("", b""))
        status, _, _ = self.get("/api/status")
        self.assertIn(" 200 ", status)
        self.assertTrue(self.root.wait_for_log("HTTP request failed"))
