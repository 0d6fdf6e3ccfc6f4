"""--link-suite and --unlink-suite: the suite link made from the command line, the token read
from standard input, the record kept in /etc/tarnbeck (this test's private copy of /etc), and
a running engine taking it up at its next synchronisation."""

import json
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import termios
import time
import unittest

from harness import InstallRoot
from test_suite_link import FakeSuite, answer

RECORD = "/etc/tarnbeck/link.json"
TOKEN = "t" * 19 + "X"  # 20 characters, the shortest accepted
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


@unittest.skipUnless(os.environ.get("TARNBECK_IN_NETNS") == "1" and os.environ.get("TARNBECK_PRIVATE_ETC") == "1",
                     "writes /etc/tarnbeck: only inside run_isolated.sh with a private copy of /etc")
class SuiteLinkCommandTest(unittest.TestCase):
    def setUp(self):
        shutil.rmtree("/etc/tarnbeck", ignore_errors=True)
        self.addCleanup(shutil.rmtree, "/etc/tarnbeck", True)
        self.root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False,
                                        "halcrest_sync_interval_seconds": 1})
        self.addCleanup(self.root.close)

    def record(self):
        with open(RECORD, encoding="utf-8") as f:
            return json.load(f)

    def link(self, site, token=TOKEN):
        return self.root.run("--link-suite", site, input_text=token + "\n")

    def test_link_writes_a_root_only_record_that_a_running_engine_takes_up(self):
        suite = FakeSuite()
        self.addCleanup(suite.close)
        suite.behaviours[TOKEN] = lambda action, body: answer({"ok": True, "jobs": []})
        engine = self.root.start("--skip-download")
        self.assertTrue(self.root.wait_for_log("Halcrest synchronisation is waiting for Suite Link", timeout=30))

        result = self.link(suite.url() + "/")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Suite connection token: ", result.stdout)
        self.assertNotIn(TOKEN, result.stdout)
        self.assertIn(f"Tarnbeck is now linked to {suite.url()} ({RECORD}).", result.stdout)
        info = os.stat(RECORD)
        self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid), (0o600, 0))
        self.assertEqual(stat.S_IMODE(os.stat("/etc/tarnbeck").st_mode), 0o700)
        record = self.record()
        self.assertEqual(list(record), ["site_url", "connection_token", "installation_id"])
        self.assertEqual((record["site_url"], record["connection_token"]), (suite.url(), TOKEN))
        self.assertRegex(record["installation_id"], UUID4)
        self.assertEqual([name for name in os.listdir("/etc/tarnbeck")], ["link.json"])

        deadline = time.monotonic() + 30
        while not suite.calls_of(TOKEN, "sync") and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertTrue(suite.calls_of(TOKEN, "sync"), self.root.log_text())
        self.assertEqual(self.root.interrupt(engine)[0], 0)

    def test_addresses_and_tokens_the_suite_link_window_refuses(self):
        cases = [
            ("http://shop.example", TOKEN, "The Suite token is sent only to https addresses (or to http on this "
                                           "computer), not to http://shop.example."),
            ("ftp://shop.example", TOKEN, "The Halcrest website address must use http or https."),
            ("  ", TOKEN, "Enter the web address of the WordPress site running Halcrest."),
            ("https://shop.example", TOKEN[1:], "Paste the Suite connection token generated under Halcrest > "
                                                "Suite Connection."),
        ]
        for site, token, message in cases:
            with self.subTest(site=site, token=len(token)):
                result = self.link(site, token)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("\nERROR: " + message + "\n", result.stdout)
                self.assertFalse(os.path.exists(RECORD))
        for site in ("http://localhost:8080", "http://127.8.9.10", "http://[::1]:81", "shop.example"):
            with self.subTest(site=site):
                self.assertEqual(self.link(site).returncode, 0)

    def test_unlink_keeps_the_installation_id_and_a_relink_reuses_it(self):
        self.assertEqual(self.link("https://shop.example").returncode, 0)
        installation_id = self.record()["installation_id"]
        result = self.root.run("--unlink-suite")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("Tarnbeck has been disconnected from Halcrest", result.stdout)
        self.assertEqual(self.record(), {"site_url": "", "connection_token": "", "installation_id": installation_id})
        self.assertEqual(self.link("https://other.example").returncode, 0)
        self.assertEqual(self.record()["installation_id"], installation_id)
        self.assertEqual(self.record()["site_url"], "https://other.example")

    def test_unlink_empties_every_record_that_names_a_site_and_relink_keeps_the_id_in_use(self):
        # An install-root record the engine would read once /etc/tarnbeck names no site.
        self.root.write("link.json", json.dumps({"site_url": "https://old.example", "connection_token": TOKEN,
                                                 "installation_id": "install-root-id"}))
        self.assertEqual(self.link("https://shop.example").returncode, 0)
        self.assertEqual(self.record()["installation_id"], "install-root-id")
        result = self.root.run("--unlink-suite")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn(f"({RECORD}, {self.root.file('link.json')})", result.stdout)
        self.assertIn(f"The engine reads {RECORD}, which names no site: it is not linked.", result.stdout)
        with open(self.root.file("link.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["site_url"], "")

    def test_ctrl_c_at_the_token_prompt_gives_the_terminal_its_echo_back(self):
        main, terminal = pty.openpty()
        self.addCleanup(os.close, main)
        self.addCleanup(os.close, terminal)
        process = subprocess.Popen([self.root.engine, "--link-suite", "https://shop.example"], cwd=self.root.path,
                                   stdin=terminal, stdout=terminal, stderr=terminal)
        self.addCleanup(process.kill)
        shown, deadline = b"", time.monotonic() + 20
        while b"Suite connection token: " not in shown and time.monotonic() < deadline:
            if select.select([main], [], [], 0.2)[0]:
                shown += os.read(main, 4096)
        self.assertIn(b"Suite connection token: ", shown)
        self.assertFalse(termios.tcgetattr(terminal)[3] & termios.ECHO)
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(timeout=10), 130)
        self.assertTrue(termios.tcgetattr(terminal)[3] & termios.ECHO)
        self.assertFalse(os.path.exists(RECORD))

    def test_end_of_input_before_a_token_saves_nothing(self):
        result = self.root.run("--link-suite", "https://shop.example", input_text="")
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(RECORD))


if __name__ == "__main__":
    unittest.main()
