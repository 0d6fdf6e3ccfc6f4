"""The desktop launcher Tarnbeck.exe under Wine with Xvfb: the first start installs the payload
into C:\\Tarnbeck of a Wine prefix of our own and later starts keep user files; the main
window's colours at fixed points; Start PXE and Stop clicked with xdotool start and end the
engine; a stale PID file naming another program is neither reported as running nor ended;
Help shows its box. Runs inside the test's network namespace (run_isolated.sh): Xvfb, the
wineserver and every Wine program live there and end with the test."""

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
ARTIFACTS = os.environ.get("TARNBECK_ARTIFACTS") or tempfile.gettempdir()

ACCENT = (232, 97, 0)
WHITE = (255, 255, 255)
BACKGROUND = (246, 247, 249)
DARK = (35, 41, 48)
LIGHT_ACCENT = (255, 241, 230)
RUNNING_GREEN = (23, 133, 74)
STOPPED_GREY = (105, 112, 122)

# Client coordinates of the main window's controls.
START_BUTTON = (744 + 66, 132 + 23)
STOP_BUTTON = (890 + 54, 132 + 23)
HELP_BUTTON = (1054 + 61, 813 + 18)
STATUS_LINE = (34, 132, 670, 32)  # x, y, width, height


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
        geometry = self.run(["xdotool", "getwindowgeometry", "--shell", window]).stdout
        values = dict(line.split("=", 1) for line in geometry.split())
        self.origin = (int(values["X"]), int(values["Y"]))
        return window

    def find_window(self, name):
        found = self.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(name)]).stdout.split()
        return found[0] if found else None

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
            "card accent bar": ((27, 280), ACCENT),
            "quick-start panel": ((600, 850), LIGHT_ACCENT),
            "primary button": ((750, 155), ACCENT),
            "light button": ((895, 155), WHITE),
            "dark button": ((425, 406), DARK),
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


if __name__ == "__main__":
    unittest.main()
