"""Diagnostic tools and driver packs with real files: a WinPE-shaped WIM made by wimlib, a UDF ISO
holding it with its boot configuration in other letter cases, and a signed-EFI-shaped program, each
imported by the real engine and then booted from the menu and image scripts served over HTTP.

Runs inside the test's own network namespace (run_isolated.sh).
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.request

from harness import InstallRoot, SERVER_IP, in_private_namespace, make_signed_files


def run(*command):
    subprocess.run(command, check=True, capture_output=True, timeout=120)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


@unittest.skipUnless(in_private_namespace(), "needs the private namespace of run_isolated.sh")
class DiagnosticTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixtures = tempfile.mkdtemp(prefix="tarnbeck-diag-")
        signed = make_signed_files(os.path.join(cls.fixtures, "signed"))
        payload = os.path.join(cls.fixtures, "payload")
        write(os.path.join(payload, "Windows", "System32", "winpeshl.exe"), b"MZ" + os.urandom(4096))
        # The boot manager wimboot starts when no bootx64.efi is given beside the WIM.
        write(os.path.join(payload, "Windows", "Boot", "EFI", "bootmgfw.efi"),
              read(os.path.join(signed, "bootmgr-2023.efi")))
        cls.wim = os.path.join(cls.fixtures, "winpe-tools.wim")
        run("wimcapture", payload, cls.wim, "Microsoft Windows PE (amd64)", "--compress=none")

        disc = os.path.join(cls.fixtures, "disc")
        cls.bcd, cls.sdi = b"BCD hive " + os.urandom(64), b"SDI " + os.urandom(64)
        write(os.path.join(disc, "sources", "boot.wim"), read(cls.wim))
        write(os.path.join(disc, "BooT", "bcd"), cls.bcd)
        write(os.path.join(disc, "BooT", "BOOT.sdi"), cls.sdi)
        cls.iso = os.path.join(cls.fixtures, "RescueKit.iso")
        run("genisoimage", "-quiet", "-udf", "-J", "-r", "-V", "RESCUE", "-o", cls.iso, disc)

        cls.efi = os.path.join(cls.fixtures, "Shell_Full.efi")
        write(cls.efi, read(os.path.join(signed, "shim-2011.efi")))

        installer = os.path.join(cls.fixtures, "installer")
        write(os.path.join(installer, "setup.exe"), b"MZ")
        write(os.path.join(installer, "sources", "boot.wim"), read(cls.wim))
        write(os.path.join(installer, "sources", "install.wim"), read(cls.wim))
        cls.installer_iso = os.path.join(cls.fixtures, "Win11.iso")
        run("genisoimage", "-quiet", "-udf", "-J", "-r", "-V", "WIN11", "-o", cls.installer_iso, installer)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixtures, ignore_errors=True)

    def setUp(self):
        self.root = InstallRoot(config={"enable_proxy_dhcp": False, "enable_tftp": False})
        self.addCleanup(self.root.close)

    def image_folder(self, image_id):
        return self.root.file("data", "http", "images", image_id)

    def image_json(self, image_id):
        return json.loads(read(os.path.join(self.image_folder(image_id), "image.json")))

    def fetch(self, path):
        url = "http://%s:%d%s" % (SERVER_IP, self.root.config["http_port"], path)
        with urllib.request.urlopen(url, timeout=10) as answer:
            return answer.read()

    def test_each_kind_is_imported_and_booted_with_exactly_the_files_present(self):
        result = self.root.run("--import-diagnostic", self.iso, "--name", "Rescue Kit", timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(result.stdout.endswith(
            "Reading RescueKit.iso with 7-Zip...\nChecking the Secure Boot signatures of the boot manager in "
            "boot.wim...\n  boot.wim: Windows/Boot/EFI/bootmgfw.efi: Windows UEFI CA 2023 - 2023 boot manager\n"
            "Imported 'Rescue Kit' as 'rescue-kit'.\n"), result.stdout)
        image = self.image_json("rescue-kit")
        self.assertEqual([(f["file"], f["verdict"]) for f in image.pop("secure_boot")["files"]],
                         [("boot.wim: Windows/Boot/EFI/bootmgfw.efi", "ready")])
        self.assertEqual(image, {"name": "Rescue Kit",
                                 "description": "WinPE repair environment imported from RescueKit.iso",
                                 "enabled": True, "type": "diagnostic_wim", "category": "diagnostics",
                                 "source_file": self.iso, "source_kind": "iso",
                                 "boot_support_files": ["BCD", "boot.sdi"]})
        self.assertEqual(sorted(os.listdir(self.image_folder("rescue-kit"))),
                         ["BCD", "boot.sdi", "boot.wim", "image.json"])
        self.assertEqual(read(os.path.join(self.image_folder("rescue-kit"), "boot.wim")), read(self.wim))

        result = self.root.run("--import-diagnostic", self.efi, input_text="\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("[INFO] Diagnostic importer opened (graphical=false, path=%s)\n" % self.efi, result.stdout)
        self.assertTrue(result.stdout.endswith(
            "\nMenu name [Shell Full]:   tool.efi: Microsoft UEFI CA 2011 - 2011 only: refused by PCs that trust only "
            "the 2023 CA\nImported 'Shell Full' as 'shell-full'.\n"), result.stdout)
        result = self.root.run("--import-diagnostic", self.wim, "--name", "WinPE Tools")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(self.image_json("winpe-tools")["type"], "diagnostic_wim")

        # BCD lost from the entry comes back from the ISO at the next start.
        os.remove(os.path.join(self.image_folder("rescue-kit"), "BCD"))
        process = self.root.start("--skip-download")
        self.assertTrue(self.root.wait_for_log("Dashboard and HTTP boot server", timeout=30), self.root.log_text())
        self.assertIn("[INFO] Repaired diagnostic boot support for %s: BCD, boot.sdi\n" % self.image_folder("rescue-kit"),
                      self.root.log_text())
        self.assertEqual(self.image_json("rescue-kit")["boot_support_files"], ["BCD", "boot.sdi"])

        menu = self.fetch("/boot/menu.ipxe").decode()
        status = json.loads(self.fetch("/api/status"))
        self.assertEqual([(image["id"], [f["role"] for f in image["files"]]) for image in status["secure_boot"]["images"]],
                         [("rescue-kit", ["network boot manager"]), ("shell-full", ["EFI program"]),
                          ("winpe-tools", ["network boot manager"])])
        self.assertEqual(status["secure_boot"]["attention"], 1, "the 2011-only EFI utility")
        for line in ("item img-rescue-kit  Rescue Kit  -  WinPE repair environment imported from RescueKit.iso",
                     "item img-shell-full  Shell Full  -  Signed UEFI repair utility",
                     "item img-winpe-tools  WinPE Tools  -  WinPE repair and recovery environment"):
            self.assertIn(line + "\n", menu)
        base = "http://%s:%d" % (SERVER_IP, self.root.config["http_port"])
        script = self.fetch("/boot/image/rescue-kit.ipxe").decode()
        self.assertEqual([line for line in script.splitlines() if line.startswith("initrd")], [
            "initrd --name BCD %s/images/rescue-kit/BCD BCD" % base,
            "initrd --name boot.sdi %s/images/rescue-kit/boot.sdi boot.sdi" % base,
            "initrd --name boot.wim %s/images/rescue-kit/boot.wim boot.wim" % base,
        ])
        self.assertEqual(self.fetch("/images/rescue-kit/BCD"), self.bcd)
        self.assertEqual(self.fetch("/images/rescue-kit/boot.sdi"), self.sdi)
        script = self.fetch("/boot/image/winpe-tools.ipxe").decode()
        self.assertEqual([line for line in script.splitlines() if line.startswith("initrd")],
                         ["initrd --name boot.wim %s/images/winpe-tools/boot.wim boot.wim" % base])
        script = self.fetch("/boot/image/shell-full.ipxe").decode()
        self.assertIn("chain %s/images/shell-full/tool.efi || goto failed\n" % base, script)
        self.assertNotIn("wimboot", script)
        self.assertEqual(self.fetch("/images/shell-full/tool.efi"), read(self.efi))
        code, _, _ = self.root.interrupt(process)
        self.assertEqual(code, 0)

    def test_a_folder_imports_every_tool_and_reports_what_it_skipped(self):
        kit = self.root.file("data", "repair-utilities")
        for source in (self.iso, self.efi, self.wim):
            target = os.path.join(kit, "sub" if source == self.efi else "", os.path.basename(source))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(source, target)
        write(os.path.join(kit, "README.txt"), b"Put repair utilities here.")
        write(os.path.join(kit, "broken.iso"), b"not an ISO image")
        result = self.root.run("--import-diagnostic", kit, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        summary = result.stdout[result.stdout.index("Repair utility import complete."):]
        self.assertTrue(summary.startswith("Repair utility import complete.\n\nImported: 3\nSkipped: 1\n\n"
                                           "Skipped files:\nbroken.iso: 7-Zip could not read the ISO "), summary)
        self.assertTrue(summary.endswith("\n\nRestart the PXE client or select Refresh this menu.\n"), summary)
        self.assertIn("[WARNING] Diagnostic import skipped " + os.path.join(kit, "broken.iso"), self.root.log_text())
        self.assertEqual(sorted(os.listdir(self.root.file("data", "http", "images"))),
                         ["rescuekit", "shell-full", "winpe-tools"])
        self.assertEqual(self.image_json("rescuekit")["boot_support_files"], ["BCD", "boot.sdi"])

        again = self.root.run("--import-diagnostic", kit, timeout=120)
        self.assertEqual(again.returncode, 0, again.stdout)
        self.assertIn("Imported 'Shell Full' as 'shell-full-2'.\n", again.stdout)

    def test_refusals_leave_nothing_behind(self):
        result = self.root.run("--import-diagnostic", self.installer_iso, "--name", "Win 11", timeout=120)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertTrue(result.stdout.endswith("ERROR: This is Windows installation media. Use Import Windows media "
                                               "instead of Add diagnostic tool.\n"), result.stdout)
        self.assertEqual(os.listdir(self.root.file("data", "http", "images")), [])

        drivers = self.root.file("drivers-in")
        write(os.path.join(drivers, "net", "e1d.inf"), b"[Version]")
        result = self.root.run("--import-drivers", drivers, "--media", "win11")
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertTrue(result.stdout.endswith("ERROR: Driver injection must run on Windows as Administrator\n"),
                        result.stdout)
        self.assertFalse(os.path.exists(self.root.file("data", "drivers", "win11")))


if __name__ == "__main__":
    unittest.main()
