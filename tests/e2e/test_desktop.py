"""The desktop launcher Tarnbeck.exe under Wine with Xvfb: the first start installs the payload
into C:\\Tarnbeck of a Wine prefix of our own and later starts keep user files; the main
window's colours at fixed points; Start PXE and Stop clicked with xdotool start and end the
engine; a stale PID file naming another program is neither reported as running nor ended;
Help shows its box; the Settings window saves config.json with a backup and refuses invalid
values; the suite link window saves link.json with a token protected by DPAPI, read back in the
same prefix, and Disconnect keeps the installation identifier; a double click starts one wizard;
Tab, Enter and Escape move and press as in a dialog in Settings and Suite Link. Runs inside the
test's network namespace (run_isolated.sh): Xvfb, the wineserver and every Wine program live
there and end with the test."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from harness import SERVER_IP, free_port

DESKTOP = os.environ.get("TARNBECK_DESKTOP", "")
UNPROTECT_TOKEN = os.environ.get("TARNBECK_UNPROTECT_TOKEN", "")
ARTIFACTS = os.environ.get("TARNBECK_ARTIFACTS") or tempfile.gettempdir()

ACCENT = (232, 97, 0)
WHITE = (255, 255, 255)
BACKGROUND = (246, 247, 249)
DARK = (35, 41, 48)
LIGHT_ACCENT = (255, 241, 230)
RUNNING_GREEN = (23, 133, 74)
STOPPED_GREY = (105, 112, 122)
LIGHT_BUTTON_EDGE = (210, 213, 217)

# Client coordinates of the main window's controls.
START_BUTTON = (745 + 66, 132 + 23)
STOP_BUTTON = (891 + 54, 132 + 23)
HELP_BUTTON = (1042 + 61, 803 + 18)
SETTINGS_BUTTON = (1068 + 48, 748 + 21)
SUITE_LINK_BUTTON = (894 + 69, 800 + 21)
CREATE_BUNDLE_BUTTON = (35 + 560 - 21 - 71, 350 + 34 + 22)

# Client coordinates in the Settings window: edits by configuration key, and its buttons.
SETTINGS_EDITS = {key: (228 + 200, 129 + 48 * row + 14) for row, key in enumerate(
    ["server_ip", "http_port", "tftp_port", "proxy_dhcp_port", "proxy_dhcp_binl_port", "smb_share_name",
     "default_locale", "default_timezone"])}
SETTINGS_SAVE = (540 + 50, 630 + 21)

# Client coordinates in the suite link window.
LINK_SITE = (32 + 300, 161 + 18)
LINK_TOKEN = (32 + 300, 241 + 18)
LINK_CONNECT = (32 + 90, 352 + 22)
LINK_DISCONNECT = (370 + 65, 352 + 22)
LINK_CLOSE = (667 + 47, 604 + 22)
STATUS_LINE = (35, 132, 670, 32)  # x, y, width, height


def wait_for(condition, timeout, step=0.2):
    """Polls condition() until it returns something true or the time is up; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)


class Session:
    """Xvfb and a Wine prefix of our own; everything they start is ended by close()."""

    def __init__(self):
        self.prefix = tempfile.mkdtemp(prefix="tarnbeck-desktop-wine-")
        self.root = os.path.join(self.prefix, "drive_c", "Tarnbeck")
        self.xvfb = None
        self.launcher = None
        self.env = None
        try:
            display = self.start_xvfb()
            self.env = dict(os.environ, WINEPREFIX=self.prefix, DISPLAY=":" + display, WINEDEBUG="-all",
                            WINEDLLOVERRIDES="winemenubuilder.exe=d")
            self.run(["wineboot", "--init"], timeout=300)
        except BaseException:
            self.close()
            raise

    def start_xvfb(self):
        read_end, write_end = os.pipe()
        try:
            self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                          "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            with os.fdopen(read_end, "r") as pipe:
                read_end = None
                display = pipe.readline().strip()
        finally:
            for fd in (read_end, write_end):
                if fd is not None:
                    os.close(fd)
        if not display:
            raise RuntimeError("Xvfb did not start")
        return display

    def run(self, command, timeout=60):
        return subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=timeout)

    def file(self, *parts):
        return os.path.join(self.root, *parts)

    def read(self, *parts):
        with open(self.file(*parts), "rb") as f:
            return f.read()

    def write(self, data, *parts):
        os.makedirs(os.path.dirname(self.file(*parts)), exist_ok=True)
        with open(self.file(*parts), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))

    # The launcher and its window.

    def start_launcher(self):
        self.launcher = subprocess.Popen(["wine", DESKTOP], env=self.env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = wait_for(lambda: self.find_window("Tarnbeck Desktop 0.9.2"), 120)
        if not window:
            raise AssertionError("the main window did not appear")
        self.window = window
        self.origin = self.origin_of(window)
        return window

    def find_window(self, name):
        found = self.windows_named(name, exact=False)
        return found[0] if found else None

    def windows_named(self, name, exact=True):
        pattern = "^" + re.escape(name) + ("$" if exact else "")
        return self.run(["xdotool", "search", "--onlyvisible", "--name", pattern]).stdout.split()

    def origin_of(self, window):
        geometry = self.run(["xdotool", "getwindowgeometry", "--shell", window]).stdout
        values = dict(line.split("=", 1) for line in geometry.split())
        return int(values["X"]), int(values["Y"])

    def click_in(self, window, point):
        x, y = self.origin_of(window)
        self.run(["xdotool", "mousemove", "--sync", str(x + point[0]), str(y + point[1])])
        self.run(["xdotool", "mousedown", "1"])
        time.sleep(0.1)
        self.run(["xdotool", "mouseup", "1"])

    def replace_text(self, window, point, text):
        """Clicks into an edit of `window`, clears it and types `text`."""
        self.click_in(window, point)
        self.run(["xdotool", "key", "--clearmodifiers", "End", "shift+Home", "BackSpace"])
        if text:
            self.run(["xdotool", "type", "--delay", "20", text])

    def new_box(self, caption, known, timeout=30):
        """Waits for a window titled `caption` that is not among `known` (a message box)."""
        found = wait_for(lambda: [w for w in self.windows_named(caption) if w not in known], timeout)
        return found[0] if found else None

    def answer_box(self, box, key="Return"):
        self.run(["xdotool", "windowfocus", "--sync", box])
        self.run(["xdotool", "key", "--window", box, key])
        return wait_for(lambda: box not in self.windows_named_any(), 30)

    def windows_named_any(self):
        return self.run(["xdotool", "search", "--onlyvisible", "--name", "."]).stdout.split()

    def close_launcher(self):
        """Closes the main window as a user would (Alt+F4) and waits for the launcher to end."""
        self.run(["xdotool", "windowfocus", "--sync", self.window])
        self.run(["xdotool", "key", "--window", self.window, "alt+F4"])
        try:
            self.launcher.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.launcher.kill()
            self.launcher.wait(timeout=30)
            raise AssertionError("the launcher did not end when its window was closed")

    def click(self, point):
        x, y = self.origin[0] + point[0], self.origin[1] + point[1]
        self.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        self.run(["xdotool", "mousedown", "1"])
        time.sleep(0.1)
        self.run(["xdotool", "mouseup", "1"])

    def screenshot(self, name):
        """Saves the screen as a test artefact and returns a pixel reader in client coordinates."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        self.run(["import", "-window", "root", path], timeout=60)
        ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, timeout=60).stdout
        return Screen(ppm, self.origin)

    # Windows processes of the prefix, by winedbg.

    def windows_processes(self):
        listing = self.run(["winedbg", "--command", "info proc"], timeout=60).stdout
        return {int(pid, 16): name for pid, name in re.findall(r"^\s*([0-9a-f]{8})\s+\d+\s+[\\_\s]*'([^']+)'", listing,
                                                                re.M)}

    def close(self):
        if self.launcher and self.launcher.poll() is None:
            self.launcher.kill()
            self.launcher.wait(timeout=30)
        try:
            if self.env:
                self.run(["wineserver", "-k"], timeout=60)
        finally:
            if self.xvfb:
                self.xvfb.terminate()
                try:
                    self.xvfb.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.xvfb.kill()
                    self.xvfb.wait(timeout=10)
            shutil.rmtree(self.prefix, ignore_errors=True)


class Screen:
    def __init__(self, ppm, origin):
        fields = ppm.split(b"\n", 3)
        if fields[0] != b"P6":
            raise AssertionError("not a PPM screenshot")
        self.width, self.height = map(int, fields[1].split())
        self.data = fields[3]
        self.origin = origin

    def pixel(self, x, y):
        at = ((self.origin[1] + y) * self.width + self.origin[0] + x) * 3
        return tuple(self.data[at:at + 3])

    def count(self, rect, colour, tolerance=12):
        x0, y0, w, h = rect
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w)
                   if all(abs(a - b) <= tolerance for a, b in zip(self.pixel(x, y), colour)))


def read_json(path):
    with open(path, "rb") as f:
        return json.loads(f.read())


def http_status(port):
    try:
        with socket.create_connection((SERVER_IP, port), timeout=2) as connection:
            connection.sendall(b"GET /api/status HTTP/1.0\r\nHost: test\r\n\r\n")
            connection.settimeout(5)
            return connection.recv(64).split(b"\r\n", 1)[0].decode("latin-1")
    except OSError:
        return None


@unittest.skipUnless(DESKTOP, "TARNBECK_DESKTOP names the built Tarnbeck.exe")
class DesktopLauncherTest(unittest.TestCase):
    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = Session()

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.close()

    def setUp(self):
        self.addCleanup(self.end_launcher)

    def end_launcher(self):
        launcher = self.session.launcher
        if launcher and launcher.poll() is None:
            launcher.kill()
            launcher.wait(timeout=30)

    def test_1_first_start_installs_the_payload_and_shows_the_window(self):
        s = self.session
        s.start_launcher()
        self.assertTrue(os.path.isfile(s.file("tarnbeck.exe")))
        self.assertFalse(os.path.exists(s.file("tarnbeck.exe.partial")))
        self.assertEqual(s.read("config.json"), s.read("config.default.json"))
        self.assertTrue(os.path.isfile(s.file("data", "tftp", "ipxeboot", "x86_64-sb", "autoexec.ipxe")))
        self.assertTrue(os.path.isdir(s.file("data", "iso-inbox")))
        logo = s.read("assets", "halcrest-logo.bmp")
        self.assertEqual((len(logo), logo[:2]), (49206, b"BM"))
        self.assertTrue(s.read("data", "repair-utilities", "README.txt").startswith(b"Halcrest Repair Utilities\r\n\r\n"))
        self.assertEqual(s.read("Tarnbeck-Desktop.version"), b"0.7.0\r\n")
        self.assertRegex(s.read("logs", "tarnbeck-desktop.log").decode(),
                         r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d Tarnbeck Desktop 0\.9\.2 opened\r\n")

        time.sleep(1)
        screen = s.screenshot("desktop-main-window")
        points = {
            "header": ((700, 10), ACCENT),
            "logo tile": ((39, 55), WHITE),
            "status band": ((720, 200), WHITE),
            "background": ((10, 220), BACKGROUND),
            "card": ((450, 232), WHITE),
            "card accent bar": ((37, 280), ACCENT),
            "quick-start panel": ((600, 850), LIGHT_ACCENT),
            "primary button": ((750, 155), ACCENT),
            "light button": ((895, 155), WHITE),
            "light button edge": ((STOP_BUTTON[0] - 54, 155), LIGHT_BUTTON_EDGE),
            "dark button": ((440, 406), DARK),
        }
        for what, (point, colour) in points.items():
            self.assertEqual(screen.pixel(*point), colour, what)
        self.assertGreater(screen.count(STATUS_LINE, STOPPED_GREY), 20)

        s.click(HELP_BUTTON)
        box = wait_for(lambda: s.find_window("Tarnbeck Help"), 30)
        self.assertTrue(box, "the help box did not appear")
        s.run(["xdotool", "key", "--window", box, "Return"])
        self.assertTrue(wait_for(lambda: not s.find_window("Tarnbeck Help"), 30))

        s.close_launcher()
        self.assertIn("Tarnbeck Desktop window closed\r\n", s.read("logs", "tarnbeck-desktop.log").decode())

    def test_2_later_starts_keep_user_files(self):
        s = self.session
        s.write('{"server_ip": "10.1.2.3"}', "config.json")
        s.write("edited", "tools", "user-tool.ps1")
        s.write("user data", "data", "profiles", "mine.json")
        s.write("old", "Tarnbeck-Desktop.version")
        os.remove(s.file("data", "repair-utilities", "README.txt"))
        engine_time = os.stat(s.file("tarnbeck.exe")).st_mtime_ns
        s.start_launcher()
        s.close_launcher()
        self.assertEqual(s.read("config.json"), b'{"server_ip": "10.1.2.3"}')
        self.assertEqual(s.read("tools", "user-tool.ps1"), b"edited")
        self.assertEqual(s.read("data", "profiles", "mine.json"), b"user data")
        self.assertEqual(os.stat(s.file("tarnbeck.exe")).st_mtime_ns, engine_time)
        self.assertEqual(s.read("Tarnbeck-Desktop.version"), b"0.7.0\r\n")
        self.assertTrue(s.read("data", "repair-utilities", "README.txt").startswith(b"Halcrest Repair Utilities"))

    def test_3_start_and_stop_control_only_the_engine(self):
        s = self.session
        config = json.loads(s.read("config.default.json"))
        port = free_port()
        config.update({"server_ip": SERVER_IP, "http_port": port, "tftp_port": free_port(socket.SOCK_DGRAM),
                       "proxy_dhcp_port": free_port(socket.SOCK_DGRAM, "0.0.0.0"),
                       "proxy_dhcp_binl_port": free_port(socket.SOCK_DGRAM, "0.0.0.0"), "enable_proxy_dhcp": False,
                       "open_dashboard": False, "auto_import_isos": False})
        s.write(json.dumps(config, indent=2), "config.json")

        # A PID file left behind, now naming another live program.
        others = {pid: name for pid, name in s.windows_processes().items() if name.lower() == "services.exe"}
        self.assertTrue(others, "no services.exe to stand in for another program")
        other = next(iter(others))
        s.write(str(other), "logs", "tarnbeck-desktop.pid")
        s.start_launcher()
        time.sleep(2)  # past the first status refresh
        screen = s.screenshot("desktop-stale-pid")
        self.assertGreater(screen.count(STATUS_LINE, STOPPED_GREY), 20)
        self.assertEqual(screen.count(STATUS_LINE, RUNNING_GREEN), 0)
        s.click(STOP_BUTTON)
        self.assertTrue(wait_for(lambda: not os.path.exists(s.file("logs", "tarnbeck-desktop.pid")), 30))
        self.assertIn(other, s.windows_processes(), "Stop ended another program")

        s.click(START_BUTTON)
        pid = wait_for(lambda: os.path.exists(s.file("logs", "tarnbeck-desktop.pid")) and
                       s.read("logs", "tarnbeck-desktop.pid").decode(), 60)
        self.assertRegex(pid or "", r"^[1-9]\d*$")
        self.assertNotEqual(int(pid), other)
        self.assertEqual(wait_for(lambda: http_status(port), 90, step=0.5), "HTTP/1.0 200 OK")
        self.assertTrue(wait_for(lambda: s.screenshot("desktop-running").count(STATUS_LINE, RUNNING_GREEN) > 20, 30,
                                 step=1), "the status line did not turn green")
        self.assertIn("server process started pid=%s\r\n" % pid, s.read("logs", "tarnbeck-desktop.log").decode())

        s.click(STOP_BUTTON)
        self.assertTrue(wait_for(lambda: not os.path.exists(s.file("logs", "tarnbeck-desktop.pid")), 60))
        self.assertTrue(wait_for(lambda: http_status(port) is None, 30, step=0.5), "the engine still answers")
        self.assertNotIn(int(pid), s.windows_processes())
        self.assertTrue(wait_for(lambda: s.screenshot("desktop-stopped").count(STATUS_LINE, RUNNING_GREEN) == 0, 30,
                                 step=1), "the status line stayed green")
        self.assertIn(other, s.windows_processes())
        s.close_launcher()

    def open_owned_window(self, button, title):
        s = self.session
        s.click(button)
        window = wait_for(lambda: s.find_window(title), 30)
        self.assertTrue(window, title + " did not open")
        time.sleep(0.5)
        return window

    def test_4_settings_window_saves_with_a_backup(self):
        s = self.session
        original = ('{"http_port": 8080.9, "report_token": "kept-token-of-the-engine-123", '
                    '"enable_proxy_dhcp": false, "zzz_unknown": {"b": 1, "a": 2}}')
        s.write(original, "config.json")
        for leftover in ("config.json.bak", "config.json.tmp"):
            if os.path.exists(s.file(leftover)):
                os.remove(s.file(leftover))
        s.start_launcher()
        window = self.open_owned_window(SETTINGS_BUTTON, "Tarnbeck Settings")
        s.screenshot("desktop-settings-window")

        # Refused values: the box names the failing field and nothing is written.
        refused = [("server_ip", "server", "auto"), ("http_port", "65536", "8080"), ("smb_share_name", "a:b", "Tarnbeck$")]
        for key, bad, good in refused:
            s.replace_text(window, SETTINGS_EDITS[key], bad)
            s.click_in(window, SETTINGS_SAVE)
            box = s.new_box("Tarnbeck Settings", [window])
            self.assertTrue(box, "no error box for %s=%s" % (key, bad))
            s.screenshot("desktop-settings-refused-" + key)
            s.answer_box(box)
            self.assertEqual(s.read("config.json").decode(), original)
            self.assertFalse(os.path.exists(s.file("config.json.bak")))
            s.replace_text(window, SETTINGS_EDITS[key], good)

        s.replace_text(window, SETTINGS_EDITS["server_ip"], "10.99.0.1")
        s.replace_text(window, SETTINGS_EDITS["tftp_port"], " 6969 ")
        s.click_in(window, SETTINGS_SAVE)
        box = s.new_box("Tarnbeck Settings", [window])
        self.assertTrue(box, "no success box")
        s.answer_box(box)
        self.assertTrue(wait_for(lambda: not s.find_window("Tarnbeck Settings"), 30), "Save left the window open")
        first = s.read("config.json").decode()
        saved = json.loads(first)
        self.assertEqual(list(saved), sorted(saved))
        self.assertEqual(list(saved["zzz_unknown"]), ["a", "b"])
        self.assertEqual((saved["server_ip"], saved["http_port"], saved["tftp_port"]), ("10.99.0.1", 8080, 6969))
        self.assertEqual(saved["report_token"], "kept-token-of-the-engine-123")
        self.assertEqual((saved["enable_http"], saved["enable_proxy_dhcp"]), (True, False))
        self.assertEqual(s.read("config.json.bak").decode(), original)
        self.assertFalse(os.path.exists(s.file("config.json.tmp")))
        self.assertIn("settings saved: server_ip=10.99.0.1 http_port=8080 tftp_port=6969\r\n",
                      s.read("logs", "tarnbeck-desktop.log").decode())

        # A second save keeps the first save's file as the backup.
        window = self.open_owned_window(SETTINGS_BUTTON, "Tarnbeck Settings")
        s.replace_text(window, SETTINGS_EDITS["default_locale"], "")
        s.replace_text(window, SETTINGS_EDITS["http_port"], "8081")
        s.click_in(window, SETTINGS_SAVE)
        box = s.new_box("Tarnbeck Settings", [window])
        self.assertTrue(box, "no success box after the second save")
        s.answer_box(box)
        self.assertEqual(s.read("config.json.bak").decode(), first)
        second = json.loads(s.read("config.json"))
        self.assertEqual((second["http_port"], second["default_locale"]), (8081, "en-GB"))
        s.close_launcher()

    @unittest.skipUnless(UNPROTECT_TOKEN, "TARNBECK_UNPROTECT_TOKEN names the token reader")
    def test_5_suite_link_window_connects_and_disconnects(self):
        s = self.session
        record = os.path.join(s.prefix, "drive_c", "ProgramData", "Halcrest Suite", "Tarnbeck", "link.json")
        self.assertFalse(os.path.exists(record))
        config = json.loads(s.read("config.json"))
        config["report_token"] = "x" * 23
        s.write(json.dumps(config), "config.json")
        before = s.read("config.json")
        s.start_launcher()
        window = self.open_owned_window(SUITE_LINK_BUTTON, "Halcrest Suite Link")
        s.screenshot("desktop-suite-link-window")

        first = read_json(record)
        self.assertEqual(list(first), ["site_url", "protected_token", "installation_id"])
        self.assertEqual((first["site_url"], first["protected_token"]), ("", ""))
        self.assertRegex(first["installation_id"], r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        token = json.loads(s.read("config.json"))["report_token"]
        self.assertRegex(token, r"^[A-Za-z0-9_-]{43}$")
        self.assertEqual(s.read("config.json.bak"), before)

        # A token of 19 characters is refused; nothing is saved.
        s.replace_text(window, LINK_SITE, "Shop.Example/")
        s.replace_text(window, LINK_TOKEN, "t" * 19)
        s.click_in(window, LINK_CONNECT)
        box = s.new_box("Halcrest Suite Link", [window])
        self.assertTrue(box, "no box for a short token")
        s.answer_box(box)
        self.assertEqual(read_json(record), first)

        secret = "suite-token-0123456789"
        s.replace_text(window, LINK_TOKEN, secret)
        s.click_in(window, LINK_CONNECT)
        box = s.new_box("Halcrest Suite Link", [window])
        self.assertTrue(box, "no box after Connect")
        s.screenshot("desktop-suite-link-connected")
        s.answer_box(box)
        linked = read_json(record)
        self.assertEqual(linked["site_url"], "https://Shop.Example")
        self.assertEqual(linked["installation_id"], first["installation_id"])
        self.assertRegex(linked["protected_token"], r"^[A-Za-z0-9+/]{20,}$")
        with open(record, "rb") as f:
            self.assertNotIn(secret.encode(), f.read())
        read_back = s.run(["wine", UNPROTECT_TOKEN, linked["protected_token"]])
        self.assertEqual((read_back.returncode, read_back.stdout), (0, secret), read_back.stderr)

        s.click_in(window, LINK_DISCONNECT)
        box = s.new_box("Halcrest Suite Link", [window])
        self.assertTrue(box, "no box after Disconnect")
        s.answer_box(box)
        self.assertEqual(read_json(record),
                         {"site_url": "", "protected_token": "", "installation_id": first["installation_id"]})
        s.click_in(window, LINK_CLOSE)
        self.assertTrue(wait_for(lambda: not s.find_window("Halcrest Suite Link"), 30), "Close left the window open")
        s.close_launcher()

    def engine_processes(self, besides=()):
        """Windows process IDs of engine programs (tarnbeck.exe), other than `besides`."""
        return [pid for pid, name in self.session.windows_processes().items()
                if name.lower() == "tarnbeck.exe" and pid not in besides]

    def end_windows_processes(self, pids):
        for pid in pids:
            self.session.run(["wine", "taskkill", "/PID", str(pid), "/F"])

    def test_6_a_double_click_starts_one_wizard(self):
        s = self.session
        s.start_launcher()
        before = self.engine_processes()  # the launcher itself (Tarnbeck.exe)
        self.addCleanup(lambda: self.end_windows_processes(self.engine_processes(before)))
        x, y = s.origin[0] + CREATE_BUNDLE_BUTTON[0], s.origin[1] + CREATE_BUNDLE_BUTTON[1]
        s.run(["xdotool", "mousemove", "--sync", str(x), str(y)])
        s.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
        self.assertTrue(wait_for(lambda: self.engine_processes(before), 60), "no wizard started")
        time.sleep(3)  # a second wizard would be running by now; the first waits for its answers
        self.assertEqual(len(self.engine_processes(before)), 1, "one double click started two wizards")

    def test_7_keyboard_moves_between_fields_and_presses_the_buttons(self):
        s = self.session
        s.write('{"http_port": 8080}', "config.json")
        s.start_launcher()
        window = self.open_owned_window(SETTINGS_BUTTON, "Tarnbeck Settings")
        s.click_in(window, SETTINGS_EDITS["server_ip"])
        s.run(["xdotool", "key", "--clearmodifiers", "Tab"])
        s.run(["xdotool", "type", "--delay", "20", "8099"])
        s.run(["xdotool", "key", "--clearmodifiers", "Return"])
        box = s.new_box("Tarnbeck Settings", [window])
        self.assertTrue(box, "Enter did not save")
        s.answer_box(box)
        self.assertTrue(wait_for(lambda: not s.find_window("Tarnbeck Settings"), 30), "Save left the window open")
        saved = json.loads(s.read("config.json"))
        self.assertEqual((saved["server_ip"], saved["http_port"]), ("auto", 8099))

        # Escape is Cancel: nothing is saved.
        window = self.open_owned_window(SETTINGS_BUTTON, "Tarnbeck Settings")
        s.replace_text(window, SETTINGS_EDITS["http_port"], "8100")
        s.run(["xdotool", "key", "--clearmodifiers", "Escape"])
        self.assertTrue(wait_for(lambda: not s.find_window("Tarnbeck Settings"), 30), "Escape left Settings open")
        self.assertEqual(json.loads(s.read("config.json"))["http_port"], 8099)

        # In Suite Link, Enter is Connect (which refuses to send the token over plain http to
        # another computer, saving nothing), and Escape is Close.
        record = os.path.join(s.prefix, "drive_c", "ProgramData", "Halcrest Suite", "Tarnbeck", "link.json")
        window = self.open_owned_window(SUITE_LINK_BUTTON, "Halcrest Suite Link")
        before = read_json(record)
        s.replace_text(window, LINK_SITE, "http://10.0.0.1")
        s.run(["xdotool", "key", "--clearmodifiers", "Tab"])
        s.run(["xdotool", "type", "--delay", "20", "suite-token-0123456789"])
        s.run(["xdotool", "key", "--clearmodifiers", "Return"])
        box = s.new_box("Halcrest Suite Link", [window])
        self.assertTrue(box, "Enter did not connect")
        s.screenshot("desktop-suite-link-http-refused")
        s.answer_box(box)
        self.assertEqual(read_json(record), before)
        s.click_in(window, LINK_SITE)
        s.run(["xdotool", "key", "--clearmodifiers", "Escape"])
        self.assertTrue(wait_for(lambda: not s.find_window("Halcrest Suite Link"), 30), "Escape left Suite Link open")
        s.close_launcher()

if __name__ == "__main__":
    unittest.main()
