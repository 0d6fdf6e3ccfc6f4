"""Boot-file installation against a local HTTPS server with a throw-away certificate authority."""

import http.server
import io
import os
import shutil
import socketserver
import ssl
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest

from harness import InstallRoot, SERVER_IP, VERSION, free_port, in_private_namespace

USER_AGENT = "Tarnbeck/" + VERSION
PACKAGE_FILES = {"ipxe-shim.efi": b"signed shim", "ipxe.efi": b"signed ipxe " * 5000, "shimx64.efi": b"shim x64",
                 "snponly-shim.efi": b"snponly shim", "snponly.efi": b"snponly ipxe"}
WIMBOOT = b"wimboot program"
WIMBOOT_ARM64 = b"wimboot program for ARM64"
UNDIONLY = b"BIOS PXE program"
CERTS = None  # folder with the two authorities and the server certificate


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)


def make_certificates(folder):
    """Authority 'trusted' signs the server certificate; authority 'other' signs nothing."""
    for name in ("trusted", "other"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN=Tarnbeck test {name} CA",
                "-keyout", os.path.join(folder, f"{name}-ca.key"), "-out", os.path.join(folder, f"{name}-ca.pem"))
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=downloads.test",
            "-keyout", os.path.join(folder, "server.key"), "-out", os.path.join(folder, "server.csr"))
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write(f"subjectAltName=IP:{SERVER_IP}\n")  # not 127.0.0.1: that name must not match
    openssl("x509", "-req", "-days", "2", "-in", os.path.join(folder, "server.csr"),
            "-CA", os.path.join(folder, "trusted-ca.pem"), "-CAkey", os.path.join(folder, "trusted-ca.key"),
            "-CAcreateserial", "-extfile", os.path.join(folder, "server.ext"), "-out", os.path.join(folder, "server.pem"))


def setUpModule():
    global CERTS
    for name in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        os.environ.pop(name, None)
    CERTS = tempfile.mkdtemp(prefix="tarnbeck-certs-")
    make_certificates(CERTS)


def tearDownModule():
    shutil.rmtree(CERTS, ignore_errors=True)


def package(top="ipxeboot", extra=()):
    """An ipxeboot.tar.gz: top/x86_64-sb with the signed files, another architecture, then extra members."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w:gz", format=tarfile.GNU_FORMAT) as tar:
        def add(name, content=None, kind=tarfile.REGTYPE, link=""):
            info = tarfile.TarInfo(name)
            info.type, info.linkname, info.mode = kind, link, 0o755 if kind == tarfile.DIRTYPE else 0o644
            info.size = len(content or b"")
            tar.addfile(info, io.BytesIO(content) if content else None)
        add(f"{top}", kind=tarfile.DIRTYPE)
        add(f"{top}/x86_64-sb", kind=tarfile.DIRTYPE)
        for name, content in PACKAGE_FILES.items():
            add(f"{top}/x86_64-sb/{name}", content)
        add(f"{top}/arm64-sb/ipxe.efi", b"arm")
        for name, content in extra:
            add(name, content)
    return data.getvalue()


class QuickHTTPServer(http.server.ThreadingHTTPServer):
    """Skips the host-name lookup of HTTPServer.server_bind, which only times out in the namespace."""

    def server_bind(self):
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class DownloadServer:
    """HTTPS on every address of the namespace: files by path, redirects by path, and a log of (path, User-Agent)."""

    def __init__(self):
        self.files, self.redirects, self.requests = {}, {}, []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append((self.path, self.headers.get("User-Agent")))
                if self.path in owner.redirects:
                    self.send_response(302)
                    self.send_header("Location", owner.redirects[self.path])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif self.path in owner.files:
                    body = owner.files[self.path]
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                else:
                    self.send_error(404)

            def log_message(self, *args):
                pass

        self.port = free_port(address=SERVER_IP)
        self.httpd = QuickHTTPServer(("0.0.0.0", self.port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(CERTS, "server.pem"), os.path.join(CERTS, "server.key"))
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def url(self, path, scheme="https", host=SERVER_IP):
        return f"{scheme}://{host}:{self.port}{path}"

    def publish(self, package_bytes, wimboot=WIMBOOT):
        """The release layout: "latest" locations that redirect to the versioned files."""
        self.files["/releases/v2/ipxeboot.tar.gz"] = package_bytes
        self.files["/releases/v2/wimboot"] = wimboot
        self.files["/releases/v2/wimboot.arm64"] = WIMBOOT_ARM64
        self.files["/releases/v2/undionly.kpxe"] = UNDIONLY
        self.redirects["/latest/download/ipxeboot.tar.gz"] = self.url("/releases/v2/ipxeboot.tar.gz")
        self.redirects["/latest/download/wimboot"] = "/releases/v2/wimboot"  # relative Location
        self.redirects["/latest/download/wimboot.arm64"] = "/releases/v2/wimboot.arm64"

    def fetched(self):
        return [path for path, _ in self.requests if path.startswith("/releases/")]

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=10)


@unittest.skipUnless(in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class BootFilesTest(unittest.TestCase):
    def setUp(self):
        self.server = DownloadServer()
        self.addCleanup(self.server.close)
        self.server.publish(package())
        self.root = InstallRoot({
            "boot_package_url": self.server.url("/latest/download/ipxeboot.tar.gz"),
            "wimboot_url": self.server.url("/latest/download/wimboot"),
            "wimboot_arm64_url": self.server.url("/latest/download/wimboot.arm64"),
            "bios_boot_program_url": self.server.url("/releases/v2/undionly.kpxe"),
            "download_ca_file": os.path.join(CERTS, "trusted-ca.pem"),
            "enable_proxy_dhcp": False,
            "enable_http": False,
            "enable_tftp": False,
        })
        self.addCleanup(self.root.close)

    def set_config(self, **changes):
        self.root.config.update(changes)
        self.root.write_config()

    def installed(self, name):
        return self.root.read(f"data/tftp/ipxeboot/x86_64-sb/{name}")

    def has(self, relative):
        return os.path.exists(self.root.file(*relative.split("/")))

    def place_installation(self):
        self.root.write("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", b"old shim")
        self.root.write("data/tftp/ipxeboot/x86_64-sb/ipxe.efi", b"old ipxe")
        self.root.write("data/tftp/ipxeboot/user-notes.txt", b"mine")
        self.root.write("data/http/boot/wimboot", b"old wimboot")

    def expected_chain_line(self):
        return (f"chain http://{SERVER_IP}:{self.root.config['http_port']}/boot/menu.ipxe"
                "?platform=${platform}&arch=${buildarch} || goto failed\n")

    def test_install_boot_files_installs_the_package_and_wimboot_through_redirects(self):
        result = self.root.run("--install-boot-files")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(result.stdout.rstrip().endswith("Boot files updated successfully."), result.stdout)
        for name, content in PACKAGE_FILES.items():
            self.assertEqual(self.installed(name), content)
        self.assertEqual(self.root.read("data/tftp/ipxeboot/arm64-sb/ipxe.efi"), b"arm")
        self.assertEqual(self.root.read("data/http/boot/wimboot"), WIMBOOT)
        self.assertEqual(self.root.read("data/http/boot/wimboot.arm64"), WIMBOOT_ARM64)
        self.assertEqual(self.root.read("data/tftp/ipxeboot/bios/undionly.kpxe"), UNDIONLY)
        for folder in ("x86_64-sb", "arm64-sb", "bios"):
            self.assertIn(self.expected_chain_line(), self.root.read(f"data/tftp/ipxeboot/{folder}/autoexec.ipxe").decode())
        self.assertFalse(self.has("data/http/boot/wimboot.download"))
        self.assertFalse(self.has("data/downloads/ipxeboot.tar.gz.download"))
        self.assertTrue(self.has("data/downloads/ipxe-extract/ipxeboot/arm64-sb/ipxe.efi"))
        self.assertEqual({agent for _, agent in self.server.requests}, {USER_AGENT})
        self.assertEqual(self.server.fetched(), ["/releases/v2/ipxeboot.tar.gz", "/releases/v2/wimboot",
                                                 "/releases/v2/wimboot.arm64", "/releases/v2/undionly.kpxe"])
        log = self.root.log_text()
        for line in [f"[INFO] Downloading {self.server.url('/latest/download/ipxeboot.tar.gz')}\n",
                     "[INFO] Installed the official signed iPXE x86_64 Secure Boot files\n",
                     f"[INFO] Downloading {self.server.url('/latest/download/wimboot')}\n",
                     "[INFO] Installed wimboot\n"]:
            self.assertIn(line, log)

    def test_forced_install_replaces_the_ipxe_folder_and_wimboot(self):
        self.place_installation()
        result = self.root.run("--install-boot-files")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertFalse(self.has("data/tftp/ipxeboot/user-notes.txt"))
        self.assertEqual(self.installed("ipxe.efi"), PACKAGE_FILES["ipxe.efi"])
        self.assertEqual(self.root.read("data/http/boot/wimboot"), WIMBOOT)

    def test_a_package_under_another_top_folder_installs(self):
        self.server.publish(package(top="ipxe-1.21.1+ (g1234)"))
        result = self.root.run("--install-boot-files")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.installed("ipxe-shim.efi"), PACKAGE_FILES["ipxe-shim.efi"])

    def test_a_package_with_a_dot_dot_member_is_refused_and_nothing_is_installed(self):
        self.server.publish(package(extra=[("ipxeboot/../../../escaped.txt", b"x")]))
        result = self.root.run("--install-boot-files")
        self.assertEqual(result.returncode, 1)
        self.assertIn('\nERROR: The archive member "ipxeboot/../../../escaped.txt" would leave the extraction folder',
                      result.stdout)
        self.assertFalse(self.has("data/tftp/ipxeboot"))
        self.assertFalse(self.has("data/http/boot/wimboot"))
        self.assertEqual(self.server.fetched(), ["/releases/v2/ipxeboot.tar.gz"])
        escaped = [folder for folder, _, files in os.walk(self.root.path) if "escaped.txt" in files]
        self.assertEqual(escaped, [])

    def test_failed_downloads_end_with_code_1_and_leave_the_destination_untouched(self):
        other_ca = os.path.join(CERTS, "other-ca.pem")
        cases = [
            ("HTTP 404", {"boot_package_url": self.server.url("/missing/ipxeboot.tar.gz")}, "404"),
            ("redirect to http", {"boot_package_url": self.server.url("/to-http")}, 'Protocol "http" not supported'),
            ("redirect loop", {"boot_package_url": self.server.url("/loop/0")}, "Maximum (10) redirects followed"),
            ("host name mismatch",
             {"boot_package_url": self.server.url("/latest/download/ipxeboot.tar.gz", host="127.0.0.1")},
             "certificate subject name"),
            ("plain http address", {"boot_package_url": self.server.url("/latest/download/ipxeboot.tar.gz", "http")},
             "Only HTTPS addresses can be downloaded"),
            ("untrusted authority", {"download_ca_file": other_ca}, "SSL certificate problem"),
            ("system store", {"download_ca_file": ""}, "SSL certificate problem"),
        ]
        self.server.redirects["/to-http"] = self.server.url("/releases/v2/ipxeboot.tar.gz", "http")
        for i in range(12):
            self.server.redirects[f"/loop/{i}"] = f"/loop/{i + 1}"
        self.place_installation()
        self.root.write("data/downloads/ipxeboot.tar.gz", b"previous package")
        base = dict(self.root.config)
        for label, changes, message in cases:
            with self.subTest(label):
                self.root.config = dict(base, **changes)
                self.root.write_config()
                self.server.requests.clear()
                result = self.root.run("--install-boot-files")
                self.assertEqual(result.returncode, 1, result.stdout)
                error = result.stdout.split("\nERROR: ")[-1]
                self.assertIn(message, error)
                self.assertEqual(self.root.read("data/downloads/ipxeboot.tar.gz"), b"previous package")
                self.assertEqual(self.installed("ipxe.efi"), b"old ipxe")
                self.assertEqual(self.root.read("data/http/boot/wimboot"), b"old wimboot")
                self.assertEqual(self.server.fetched(), [])

    def test_server_run_fetches_only_the_missing_files_and_writes_the_autoexec_script(self):
        self.root.write("data/tftp/ipxeboot/x86_64-sb/ipxe-shim.efi", b"old shim")
        self.root.write("data/tftp/ipxeboot/x86_64-sb/ipxe.efi", b"old ipxe")
        self.root.write("data/tftp/ipxeboot/x86_64-sb/autoexec.ipxe", b"#!ipxe\nchain http://192.168.50.1:8080/x\n")
        process = self.root.start()
        self.assertTrue(self.wait_until_running(process), self.root.log_text())
        code, out, _ = self.root.interrupt(process)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.server.fetched(),
                         ["/releases/v2/wimboot", "/releases/v2/wimboot.arm64", "/releases/v2/undionly.kpxe"])
        self.assertEqual(self.root.read("data/http/boot/wimboot"), WIMBOOT)
        self.assertEqual(self.installed("ipxe.efi"), b"old ipxe")
        self.assertIn(self.expected_chain_line(), self.installed("autoexec.ipxe").decode())

    def test_server_run_rewrites_the_autoexec_script_for_a_changed_http_port(self):
        for port in (free_port(), free_port()):
            with self.subTest(port=port):
                self.set_config(http_port=port)
                process = self.root.start("--skip-download")
                self.assertTrue(self.wait_until_running(process), self.root.log_text())
                self.assertEqual(self.root.interrupt(process)[0], 0)
                self.assertIn(self.expected_chain_line(), self.installed("autoexec.ipxe").decode())
        self.assertEqual(self.server.requests, [])

    def test_server_run_with_a_failing_download_exits_2(self):
        self.set_config(boot_package_url=self.server.url("/missing/ipxeboot.tar.gz"))
        process = self.root.start()
        _, _ = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 2)
        log = self.root.log_text()
        self.assertRegex(log, r"\[ERROR\] Could not install boot files: Could not download .*404")
        self.assertIn("[ERROR] Internet access is needed on first run. You may retry with sudo tarnbeck --install-boot-files, "
                      "or take the files from a copy with sudo tarnbeck --install-boot-files --from PATH.\n", log)
        self.assertFalse(self.has("tarnbeck.pid"))

    def wait_until_running(self, process, timeout=15):
        """The supervisor writes the PID file once every service has started."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and process.poll() is None:
            if self.has("tarnbeck.pid"):
                return True
            time.sleep(0.05)
        return False


if __name__ == "__main__":
    unittest.main()
