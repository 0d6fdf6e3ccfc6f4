"""Windows media import on Linux with real files: a UDF ISO made by genisoimage holding WIM images
made by wimlib, read through 7-Zip and wimlib by the real engine; the ISO inbox worker, the
folder scan, the edition refresh and the bare boot.wim import.

Runs inside the test's own network namespace with a private /etc (run_isolated.sh); the share
step uses a private Samba configuration.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.request

from harness import InstallRoot, SERVER_IP, in_private_namespace, make_signed_files, private_samba_config

EDITIONS = [
    {"index": 1, "name": "Windows 11 Home", "description": "Home edition", "architecture": "x64",
     "version": "10.0.22621.1702", "edition_id": "Core"},
    {"index": 2, "name": "Windows 11 Pro", "description": "Pro edition", "architecture": "ARM64",
     "version": "10.0.22621.1702", "edition_id": "Professional"},
]


def run(*command):
    subprocess.run(command, check=True, capture_output=True, timeout=120)


def make_wim(source, wim, editions=None):
    if not editions:
        run("wimcapture", source, wim, "Microsoft Windows PE (amd64)", "--compress=none")
        return
    for position, edition in enumerate(editions):
        run("wimappend" if position else "wimcapture", source, wim, edition["name"], edition["description"],
            "--compress=none")
        arch = {"x64": "9", "ARM64": "12"}[edition["architecture"]]
        major, minor, build, spbuild = edition["version"].split(".")
        run("wiminfo", wim, str(edition["index"]),
            "--image-property", "WINDOWS/ARCH=" + arch,
            "--image-property", "WINDOWS/EDITIONID=" + edition["edition_id"],
            "--image-property", "WINDOWS/VERSION/MAJOR=" + major,
            "--image-property", "WINDOWS/VERSION/MINOR=" + minor,
            "--image-property", "WINDOWS/VERSION/BUILD=" + build,
            "--image-property", "WINDOWS/VERSION/SPBUILD=" + spbuild)


BOOT_MANAGER_2011 = ("2011 boot manager: refused by PCs with the boot-manager revocation applied; use newer media, "
                     "or turn Secure Boot off for the install")
# What an import prints of the media's boot managers, signed by test authorities named like Windows'.
SECURE_BOOT_LINES = ("Checking the Secure Boot signatures of the boot manager in boot.wim...\n"
                     "  boot.wim: Windows/Boot/EFI/bootmgfw.efi: Windows Production PCA 2011 - " + BOOT_MANAGER_2011 +
                     "\n  boot.wim: Windows/Boot/EFI_EX/bootmgfw_EX.efi: Windows UEFI CA 2023 - 2023 boot manager\n"
                     "  efi/boot/bootx64.efi: Windows UEFI CA 2023 - 2023 boot manager\n")


def make_iso(tree, iso):
    run("genisoimage", "-quiet", "-udf", "-J", "-r", "-V", "WINMEDIA", "-o", iso, tree)


@unittest.skipUnless(in_private_namespace(), "needs the private namespace of run_isolated.sh")
class MediaImport(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixtures = tempfile.mkdtemp(prefix="tarnbeck-media-")
        cls.signed = make_signed_files(os.path.join(cls.fixtures, "signed"))
        payload = os.path.join(cls.fixtures, "payload")
        os.makedirs(os.path.join(payload, "Windows", "System32"))
        with open(os.path.join(payload, "Windows", "System32", "winload.efi"), "wb") as out:
            out.write(os.urandom(4096))
        # The boot managers as Windows media carry them: the one wimboot starts, signed under the
        # 2011 authority, and the newer one beside it.
        for folder, name, signed in (("EFI", "bootmgfw.efi", "bootmgr-2011.efi"),
                                     ("EFI_EX", "bootmgfw_EX.efi", "bootmgr-2023.efi")):
            os.makedirs(os.path.join(payload, "Windows", "Boot", folder))
            shutil.copyfile(os.path.join(cls.signed, signed), os.path.join(payload, "Windows", "Boot", folder, name))
        media = os.path.join(cls.fixtures, "media")
        for folder in ("sources", "boot", "efi/boot", "support/empty"):
            os.makedirs(os.path.join(media, folder))
        with open(os.path.join(cls.signed, "bootmgr-2023.efi"), "rb") as signed:
            usb_boot = signed.read()
        for name, data in (("setup.exe", b"MZ" + os.urandom(1000)), ("boot/bcd", b"bcd"),
                           ("efi/boot/bootx64.efi", usb_boot)):
            with open(os.path.join(media, name), "wb") as out:
                out.write(data)
        make_wim(payload, os.path.join(media, "sources", "boot.wim"))
        make_wim(payload, os.path.join(media, "sources", "install.wim"), EDITIONS)
        cls.media = media
        cls.iso = os.path.join(cls.fixtures, "Win11_24H2.iso")
        make_iso(media, cls.iso)
        # OEM and custom media carry their names in upper case; Windows finds them all the same.
        upper = os.path.join(cls.fixtures, "upper")
        shutil.copytree(media, upper)
        for lower_name, upper_name in (("setup.exe", "SETUP.EXE"), ("sources/boot.wim", "sources/BOOT.WIM"),
                                       ("sources/install.wim", "sources/INSTALL.WIM"), ("sources", "SOURCES"),
                                       ("boot", "BOOT")):
            os.rename(os.path.join(upper, lower_name), os.path.join(upper, upper_name))
        cls.upper_iso = os.path.join(cls.fixtures, "OEM_WIN11.ISO")
        make_iso(upper, cls.upper_iso)
        not_windows = os.path.join(cls.fixtures, "tools-cd")
        os.makedirs(not_windows)
        with open(os.path.join(not_windows, "readme.txt"), "w") as out:
            out.write("not Windows")
        cls.bad_iso = os.path.join(cls.fixtures, "Tools.iso")
        make_iso(not_windows, cls.bad_iso)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixtures, ignore_errors=True)

    def setUp(self):
        self.samba = tempfile.mkdtemp(prefix="tarnbeck-samba-")
        self.root = InstallRoot(config={"samba_config_file": private_samba_config(self.samba),
                                        "enable_proxy_dhcp": False, "enable_tftp": False})

    def tearDown(self):
        self.root.close()
        shutil.rmtree(self.samba, ignore_errors=True)

    def image_json(self, image_id):
        return json.loads(self.root.read("data/http/images/%s/image.json" % image_id))

    def test_an_iso_is_read_without_mounting_and_its_editions_reach_the_menu(self):
        result = self.root.run("--import-windows", self.iso, "--name", "Windows 11 24H2", timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        out = result.stdout
        self.assertTrue(out.startswith("Reading Win11_24H2.iso with 7-Zip...\nCopying complete Windows installation "
                                       "media...\n"), out)
        self.assertIn("Imported 'Windows 11 24H2' as a complete network installer (", out)
        self.assertIn("Restart is not required. Select Refresh menu on the PXE client.\n", out)
        self.assertTrue(out.endswith("Detected 2 Windows editions; each now has a quick-select menu entry.\n" +
                                     SECURE_BOOT_LINES), out)

        copy = self.root.file("data", "windows", "windows-11-24h2")
        for name in ("setup.exe", "sources/install.wim", "boot/bcd", "efi/boot/bootx64.efi"):
            with open(os.path.join(self.media, name), "rb") as a, open(os.path.join(copy, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertTrue(os.path.isdir(os.path.join(copy, "support", "empty")))
        boot = self.root.file("data", "http", "images", "windows-11-24h2", "boot.wim")
        self.assertTrue(os.path.samefile(boot, os.path.join(copy, "sources", "boot.wim")))

        image = self.image_json("windows-11-24h2")
        self.assertEqual(list(image), ["name", "description", "enabled", "type", "media_id", "media_bytes",
                                       "category", "editions", "driver_packs", "secure_boot"])
        self.assertEqual([(f["role"], f["file"], f["signers"], f["verdict"]) for f in image["secure_boot"]["files"]], [
            ("network boot manager", "boot.wim: Windows/Boot/EFI/bootmgfw.efi", "Windows Production PCA 2011",
             "2011 only"),
            ("network boot manager (EFI_EX)", "boot.wim: Windows/Boot/EFI_EX/bootmgfw_EX.efi", "Windows UEFI CA 2023",
             "ready"),
            ("USB/DVD boot", "efi/boot/bootx64.efi", "Windows UEFI CA 2023", "ready")])
        self.assertEqual(image["secure_boot"]["files"][0]["signatures"], [{
            "signer": "Microsoft Windows", "ca": "Windows Production PCA 2011", "nested": False,
            "issuers": ["Microsoft Windows Production PCA 2011", "Microsoft Root Certificate Authority 2010"]}])
        self.assertEqual(image["editions"], EDITIONS)
        record = json.loads(self.root.read("data/windows/windows-11-24h2/tarnbeck-media.json"))
        self.assertEqual(record["source"], self.iso)
        self.assertEqual(record["bytes"], image["media_bytes"])
        self.assertEqual(record["editions"], EDITIONS)

        process = self.root.start("--skip-download")
        self.assertTrue(self.root.wait_for_log("Dashboard and HTTP boot server"), self.root.log_text())
        base = "http://%s:%d" % (SERVER_IP, self.root.config["http_port"])
        with urllib.request.urlopen(base + "/boot/menu.ipxe", timeout=10) as answer:
            menu = answer.read().decode()
        # wimboot starts the 2011 boot manager: PCs with the revocation applied would refuse it.
        self.assertIn("item --key w media-windows-11-24h2  Install Windows 11 24H2 (2 editions) [2011 boot manager]\n",
                      menu)
        with urllib.request.urlopen(base + "/boot/media/windows-11-24h2.ipxe", timeout=10) as answer:
            submenu = answer.read().decode()
        self.assertIn("Windows 11 Home", submenu)
        self.assertIn("Windows 11 Pro", submenu)
        with urllib.request.urlopen(base + "/api/status", timeout=10) as answer:
            status = json.loads(answer.read())
        self.assertEqual([(i["id"], i["editions"]) for i in status["images"]], [("windows-11-24h2", 2)])
        self.assertEqual(status["secure_boot"]["images"][0]["files"], image["secure_boot"]["files"])
        self.assertEqual(status["secure_boot"]["attention"], 1)
        code, _, _ = self.root.interrupt(process)
        self.assertEqual(code, 0)

    def test_an_iso_with_upper_case_names_is_windows_media_all_the_same(self):
        result = self.root.run("--import-windows", self.upper_iso, "--name", "OEM Windows 11", timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(result.stdout.endswith("Detected 2 Windows editions; each now has a quick-select menu entry.\n" +
                                               SECURE_BOOT_LINES), result.stdout)
        copy = self.root.file("data", "windows", "oem-windows-11")
        self.assertEqual(sorted(os.listdir(copy)), ["BOOT", "SETUP.EXE", "SOURCES", "efi", "support",
                                                    "tarnbeck-media.json"])
        boot = self.root.file("data", "http", "images", "oem-windows-11", "boot.wim")
        self.assertTrue(os.path.samefile(boot, os.path.join(copy, "SOURCES", "BOOT.WIM")))
        self.assertEqual(self.image_json("oem-windows-11")["editions"], EDITIONS)

        # The share step and the server start see the media too.
        share = self.root.run("--configure-share")
        self.assertNotIn("No complete Windows media", share.stdout)
        self.assertIn("Samba (smbd) is not running", share.stdout)

    def test_folder_scan_imports_once_and_retries_failures(self):
        inbox = os.path.join(self.root.path, "isos")
        os.makedirs(os.path.join(inbox, "sub"))
        shutil.copy(self.iso, inbox)
        shutil.copy(self.bad_iso, inbox)
        shutil.copy(self.iso, os.path.join(inbox, "sub"))
        copied = time.monotonic()
        arriving = self.root.run("--import-iso-folder", inbox, timeout=120)
        self.assertEqual(arriving.stdout, "Still being copied: Tools.iso\nStill being copied: Win11_24H2.iso\n"
                                          "ISO scan complete: 0 imported, 0 already imported.\n")
        time.sleep(max(0.0, copied + 10.5 - time.monotonic()))
        first = self.root.run("--import-iso-folder", inbox, timeout=120)
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        missing = ", ".join(os.path.join(inbox, "Tools.iso") + "/" + name for name in ("setup.exe", "sources/boot.wim"))
        self.assertIn("FAILED: Tools.iso: This is not complete Windows installation media. Missing: " + missing + "\n",
                      first.stdout)
        self.assertTrue(first.stdout.endswith("ISO scan complete: 1 imported, 0 already imported.\n"), first.stdout)
        self.assertNotIn("Detected", first.stdout)
        self.assertEqual(self.image_json("win11_24h2".replace("_", "-"))["editions"], EDITIONS)
        registry = json.loads(self.root.read("data/import-registry.json"))
        (entry,) = registry["sources"].values()
        self.assertEqual(entry["media_id"], "win11-24h2")
        self.assertEqual(entry["path"], os.path.join(inbox, "Win11_24H2.iso"))

        second = self.root.run("--import-iso-folder", inbox, timeout=120)
        self.assertIn("FAILED: Tools.iso", second.stdout)
        self.assertTrue(second.stdout.endswith("ISO scan complete: 0 imported, 1 already imported.\n"), second.stdout)
        self.assertEqual(self.root.log_text().count("Automatic ISO import failed for " + os.path.join(inbox, "Tools.iso")), 2)
        self.assertEqual(sorted(os.listdir(self.root.file("data", "windows"))), [".share-ready.json", "win11-24h2"]
                         if os.path.exists(self.root.file("data", "windows", ".share-ready.json")) else ["win11-24h2"])

    def test_the_inbox_worker_imports_a_dropped_iso_after_its_first_delay(self):
        self.root.config.update({"auto_import_isos": True, "iso_scan_interval_seconds": 5})
        self.root.write_config()
        os.makedirs(self.root.file("data", "iso-inbox"))
        shutil.copy(self.iso, self.root.file("data", "iso-inbox", "Bench Win11.iso"))
        process = self.root.start("--skip-download")
        self.assertTrue(self.root.wait_for_log("(scan every 15 seconds)", timeout=15), self.root.log_text())
        self.assertTrue(self.root.wait_for_log("Automatically imported ISO Bench Win11.iso as bench-win11", timeout=90),
                        self.root.log_text())
        self.assertEqual(self.image_json("bench-win11")["editions"], EDITIONS)
        code, _, _ = self.root.interrupt(process)
        self.assertEqual(code, 0)

    def test_refresh_stores_a_changed_list_only(self):
        result = self.root.run("--import-windows", self.media, "--name", "Folder Media", timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(result.stdout.startswith("Copying complete Windows installation media...\n"), result.stdout)
        path = self.root.file("data", "http", "images", "folder-media", "image.json")
        image = self.image_json("folder-media")
        image["editions"] = []
        with open(path, "w") as out:
            json.dump(image, out)
        refreshed = self.root.run("--refresh-media").stdout
        self.assertIn("[INFO] Detected 2 Windows editions for Folder Media\n", refreshed)
        self.assertTrue(refreshed.endswith("Windows media refresh complete: 1 updated, 0 unchanged.\n"), refreshed)
        self.assertEqual(self.image_json("folder-media")["editions"], EDITIONS)
        before = os.stat(path).st_mtime_ns
        time.sleep(0.05)
        self.assertEqual(self.root.run("--refresh-media").stdout,
                         "Secure Boot: Folder Media\n" + SECURE_BOOT_LINES +
                         "Windows media refresh complete: 0 updated, 1 unchanged.\n")
        self.assertEqual(os.stat(path).st_mtime_ns, before, "nothing changed, nothing is written")

        # Newer media's boot.wim starts a 2023 boot manager: the refresh reads it again.
        newer = os.path.join(self.fixtures, "newer-payload")
        shutil.copytree(os.path.join(self.fixtures, "payload"), newer, dirs_exist_ok=True)
        shutil.copyfile(os.path.join(self.signed, "bootmgr-2023.efi"),
                        os.path.join(newer, "Windows", "Boot", "EFI", "bootmgfw.efi"))
        newer_wim = os.path.join(self.fixtures, "newer-boot.wim")
        if os.path.exists(newer_wim):
            os.remove(newer_wim)
        make_wim(newer, newer_wim)
        with open(newer_wim, "rb") as source, open(self.root.file("data", "http", "images", "folder-media",
                                                                  "boot.wim"), "wb") as target:
            target.write(source.read())
        refreshed = self.root.run("--refresh-media").stdout
        self.assertIn("  boot.wim: Windows/Boot/EFI/bootmgfw.efi: Windows UEFI CA 2023 - 2023 boot manager\n", refreshed)
        self.assertEqual(self.image_json("folder-media")["secure_boot"]["files"][0]["verdict"], "ready")

    def test_bare_boot_wim_and_bad_answers(self):
        wim = os.path.join(self.media, "sources", "boot.wim")
        result = self.root.run("--import-wim", input_text=wim + "\nRescue PE\n")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(result.stdout.endswith("Imported as 'rescue-pe'. Restart is not required; refresh the PXE menu.\n"))
        self.assertEqual(self.image_json("rescue-pe")["type"], "wim")

        empty = self.root.run("--import-windows", input_text="\n")
        self.assertEqual(empty.returncode, 1)
        self.assertIn("ERROR: This is not complete Windows installation media. Missing: " +
                      self.root.file("setup.exe"), empty.stdout)
        self.assertFalse(os.path.exists(self.root.file("data", "windows", "windows-setup")))


if __name__ == "__main__":
    unittest.main()
