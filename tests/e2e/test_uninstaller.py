"""Uninstall-Tarnbeck.exe under Wine with Xvfb, against an install made by the launcher in a Wine
prefix of our own: No (the default button) changes nothing; Yes stops an engine whose launcher
has already closed, offers to remove the share whose marker lies in the media folder config.json
names, deletes Tarnbeck's shortcuts and uninstall key, leaves the suite's other shortcuts and the
link record, and the delayed cmd.exe deletes C:\\Tarnbeck. Runs inside the
test's network namespace (run_isolated.sh); the session ends every Wine program with the test."""

import json
import os
import socket
import subprocess
import time
import unittest

import test_desktop as desktop
from harness import SERVER_IP, free_port

UNINSTALLER = os.environ.get("TARNBECK_UNINSTALLER", "")
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Tarnbeck"
CONFIRM_CAPTION = "Uninstall Tarnbeck 0.9.2"
DONE_CAPTION = "Tarnbeck 0.9.2"


def tree(root):
    """Every file below root with its size and modification time."""
    listing = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            info = os.stat(path)
            listing[os.path.relpath(path, root)] = (info.st_size, info.st_mtime_ns)
    return listing


@unittest.skipUnless(desktop.DESKTOP and UNINSTALLER, "TARNBECK_DESKTOP and TARNBECK_UNINSTALLER name the programs")
class UninstallerTest(unittest.TestCase):
    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = desktop.Session()
        s = cls.session
        drive = os.path.join(s.prefix, "drive_c")
        cls.menu = os.path.join(drive, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                                "Halcrest Suite")
        cls.public_desktop = os.path.join(drive, "users", "Public", "Desktop")
        cls.link_record = os.path.join(drive, "ProgramData", "Halcrest Suite", "Tarnbeck", "link.json")
        try:
            s.start_launcher()
            s.close_launcher()
        except BaseException:
            s.close()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.close()

    def setUp(self):
        self.uninstaller = None
        self.addCleanup(self.end_programs)

    def end_programs(self):
        for process in (self.uninstaller, self.session.launcher):
            if process and process.poll() is None:
                process.kill()
                process.wait(timeout=30)

    def place(self, path, content=b"shortcut"):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)

    def place_installation_traces(self):
        """What a setup program would have made: the shortcuts and the uninstall key."""
        shortcuts = [os.path.join(self.public_desktop, "Tarnbeck 0.9.2.lnk"),
                     os.path.join(self.menu, "Tarnbeck 0.9.2.lnk"), os.path.join(self.menu, "Uninstall Tarnbeck.lnk")]
        for path in shortcuts:
            self.place(path)
        result = self.session.run(["wine", "reg", "add", UNINSTALL_KEY, "/v", "DisplayName", "/d", "Tarnbeck", "/f"])
        self.assertEqual(result.returncode, 0, result.stderr)
        return shortcuts

    def uninstall_key_exists(self):
        return self.session.run(["wine", "reg", "query", UNINSTALL_KEY]).returncode == 0

    def start_uninstaller(self):
        self.uninstaller = subprocess.Popen(["wine", UNINSTALLER], env=self.session.env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        box = desktop.wait_for(lambda: self.session.find_window(CONFIRM_CAPTION), 60)
        self.assertTrue(box, "the confirmation did not appear")
        return box

    def answer(self, box, key):
        self.session.run(["xdotool", "windowfocus", "--sync", box])
        self.session.run(["xdotool", "key", "--window", box, key])

    def wait_for_uninstaller(self):
        try:
            self.uninstaller.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.fail("the uninstaller did not end")

    def test_1_no_changes_nothing(self):
        s = self.session
        shortcuts = self.place_installation_traces()
        before = tree(s.root)
        box = self.start_uninstaller()
        s.screenshot("uninstaller-confirmation")
        self.answer(box, "Return")  # No is the default button
        self.wait_for_uninstaller()
        time.sleep(5)  # longer than the delayed removal would wait
        self.assertEqual(tree(s.root), before)
        self.assertTrue(all(os.path.exists(path) for path in shortcuts))
        self.assertTrue(self.uninstall_key_exists())

    def test_2_yes_stops_the_engine_and_removes_the_installation(self):
        s = self.session
        shortcuts = self.place_installation_traces()
        other_shortcut = os.path.join(self.menu, "Halcrest Workbench.lnk")
        self.place(other_shortcut)
        self.place(self.link_record, b'{"site_url": "", "protected_token": "", "installation_id": "kept"}\r\n')

        # The share tool's marker in a media folder moved out of the install root.
        self.place(os.path.join(s.prefix, "drive_c", "Media", "Windows", ".share-ready.json"),
                   b'{"share_name": "TarnbeckTest$", "account": "OTHER-PC\\\\deploy"}')

        # An engine started by the launcher, which then closed: only the sweep can end it.
        config = json.loads(s.read("config.default.json"))
        port = free_port()
        config.update({"server_ip": SERVER_IP, "http_port": port, "tftp_port": free_port(socket.SOCK_DGRAM),
                       "enable_proxy_dhcp": False, "open_dashboard": False, "auto_import_isos": False,
                       "windows_media_root": "C:/Media/Windows"})
        s.write(json.dumps(config, indent=2), "config.json")
        s.start_launcher()
        s.click(desktop.START_BUTTON)
        self.assertEqual(desktop.wait_for(lambda: desktop.http_status(port), 90, step=0.5), "HTTP/1.0 200 OK")
        s.close_launcher()
        self.assertEqual(desktop.http_status(port), "HTTP/1.0 200 OK", "the engine ended with its launcher")

        box = self.start_uninstaller()
        self.answer(box, "y")
        question = desktop.wait_for(lambda: [w for w in s.windows_named(CONFIRM_CAPTION) if w != box], 60)
        self.assertTrue(question, "the share in the configured media folder was not offered for removal")
        s.screenshot("uninstaller-share-question")
        self.answer(question[0], "Return")  # No is the default button: the share stays
        done = desktop.wait_for(lambda: s.find_window(DONE_CAPTION), 120)
        self.assertTrue(done, "the final message did not appear")
        s.screenshot("uninstaller-done")
        self.assertTrue(desktop.wait_for(lambda: desktop.http_status(port) is None, 10, step=0.5),
                        "the engine still answers")
        self.answer(done, "Return")
        self.wait_for_uninstaller()

        self.assertTrue(desktop.wait_for(lambda: not os.path.exists(s.root), 60, step=0.5),
                        "C:\\Tarnbeck is still there: %s" % (sorted(tree(s.root))[:10],))
        self.assertFalse(any(os.path.exists(path) for path in shortcuts))
        self.assertFalse(self.uninstall_key_exists())
        self.assertTrue(os.path.exists(other_shortcut), "another suite shortcut was deleted")
        self.assertTrue(os.path.exists(self.link_record), "the link record was deleted")


if __name__ == "__main__":
    unittest.main()
