"""A stock Debian 12 root booted with its own systemd by systemd-nspawn, in the network namespace
of run_isolated.sh: the container gets one end of a veth pair (tb1, address CONTAINER_IP), the
test keeps the other (tb0, HOST_IP). The root built by scripts/build-systemd-root.sh stays as it
is: the container runs on an overlay whose changes live in a tmpfs, kept across its reboots and
dropped at close. Needs a private mount namespace (run_isolated.sh with TARNBECK_PRIVATE_ETC=1)."""

import os
import shutil
import subprocess
import tempfile
import time

CACHE = os.environ.get("TARNBECK_SYSTEMD_ROOT", "/var/cache/tarnbeck/systemd-root")
HOST_IP = "10.99.0.1"
CONTAINER_IP = "10.99.0.2"
ENVIRONMENT = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
               "HOME": "/root", "DEBIAN_FRONTEND": "noninteractive", "SYSTEMD_PAGER": "", "SYSTEMD_COLORS": "0"}


def host(*command, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=True, timeout=60)


def take_over_test_link():
    """run_isolated.sh gave this namespace v0/v1 with the addresses the container pair uses."""
    host("ip", "link", "del", "v0", check=False)


class BootedRoot:
    def __init__(self):
        if not os.path.isfile(os.path.join(CACHE, ".tarnbeck-packages")):
            raise RuntimeError(f"{CACHE} is missing: run scripts/build-systemd-root.sh")
        self.base = tempfile.mkdtemp(prefix="tarnbeck-booted-")
        host("mount", "-t", "tmpfs", "tmpfs", self.base)
        for folder in ("upper", "work", "merged"):
            os.mkdir(os.path.join(self.base, folder))
        self.path = os.path.join(self.base, "merged")
        host("mount", "-t", "overlay", "overlay", "-o",
             f"lowerdir={CACHE},upperdir={self.base}/upper,workdir={self.base}/work", self.path)
        self.process = None
        self.leader = None
        self.console = os.path.join(self.base, "console.log")

    def file(self, path):
        return os.path.join(self.path, path.lstrip("/"))

    def write(self, path, text, mode=0o644):
        with open(self.file(path), "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(self.file(path), mode)

    def boot(self, address=True, timeout=60):
        """Boots the container and waits until its systemd answers; `address` puts CONTAINER_IP on
        tb1 at once (otherwise add_address() brings it later, as a slow DHCP lease would)."""
        take_over_test_link()
        host("ip", "link", "del", "tb0", check=False)
        host("ip", "link", "add", "tb0", "type", "veth", "peer", "name", "tb1")
        host("ip", "addr", "add", HOST_IP + "/24", "dev", "tb0")
        host("ip", "link", "set", "tb0", "up")
        with open(self.console, "ab") as console:
            self.process = subprocess.Popen(
                ["systemd-nspawn", "--boot", "--register=no", "--keep-unit", "--private-network", "--console=pipe",
                 "-D", self.path], stdin=subprocess.DEVNULL, stdout=console, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while self.leader is None and time.monotonic() < deadline and self.process.poll() is None:
            children = host("pgrep", "-P", str(self.process.pid), check=False).stdout.split()
            self.leader = int(children[0]) if children else None
            if self.leader is None:
                time.sleep(0.05)
        if self.leader is None:
            raise AssertionError("the container did not start:\n" + self.console_text())
        # The link is there before the container's services start, down and without an address.
        host("ip", "link", "set", "tb1", "netns", str(self.leader))
        while time.monotonic() < deadline:
            state = self.run("systemctl", "is-system-running", check=False).stdout.strip()
            if state in ("running", "degraded", "starting"):
                break
            time.sleep(0.2)
        else:
            raise AssertionError("the container's systemd did not answer:\n" + self.console_text())
        self.run("ip", "link", "set", "tb1", "up")
        if address:
            self.add_address()

    def add_address(self):
        self.run("ip", "addr", "add", CONTAINER_IP + "/24", "dev", "tb1")

    def run(self, *command, input_text=None, timeout=120, check=True):
        result = subprocess.run(["nsenter", "-t", str(self.leader), "-a", "--", "env", "-i",
                                 *[f"{k}={v}" for k, v in ENVIRONMENT.items()], *command],
                                input=input_text, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(command)} exited with {result.returncode}:\n"
                                 f"{result.stdout}\n{result.stderr}")
        return result

    def popen(self, *command, **options):
        return subprocess.Popen(["nsenter", "-t", str(self.leader), "-a", "--", "env", "-i",
                                 *[f"{k}={v}" for k, v in ENVIRONMENT.items()], *command], **options)

    def show(self, unit, *properties):
        """systemctl show's values of a unit, by property name."""
        result = self.run("systemctl", "show", unit, *[f"--property={p}" for p in properties])
        return dict(line.split("=", 1) for line in result.stdout.splitlines() if "=" in line)

    def wait_for(self, what, condition, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.25)
        raise AssertionError(f"timed out after {timeout} s waiting for {what}")

    def console_text(self):
        with open(self.console, encoding="utf-8", errors="replace") as f:
            return f.read()[-4000:]

    def poweroff(self, timeout=30):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.run("systemctl", "poweroff", "--no-block", check=False, timeout=20)
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.process = None
        self.leader = None

    def close(self):
        try:
            self.poweroff()
        finally:
            host("ip", "link", "del", "tb0", check=False)
            host("umount", "--recursive", "--lazy", self.path, check=False)
            host("umount", "--lazy", self.base, check=False)
            shutil.rmtree(self.base, ignore_errors=True)
