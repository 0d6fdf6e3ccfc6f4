"""A PC that trusts only the 2023 certificate for third-party programs, as new PCs ship: OVMF whose
db holds nothing but "Microsoft UEFI CA 2023", against the real engine on the bench of firmware_lab.

The db is written as a key owner writes it: the certificate, taken from the second signature of
Debian's shim, becomes an EFI signature list (efitools' cert-to-efi-sig-list), signed as a db
update with OVMF's snakeoil KEK key (sign-efi-sig-list). The firmware itself checks that signature
when firmware/db_update.c, built here with gnu-efi and signed with the snakeoil key that the stock
db trusts, hands the update to SetVariable; the program runs once from a FAT disk that QEMU makes of
a folder, with no network card. The update replaces db, so the snakeoil key is no longer trusted.

On those variables Debian's dual-signed shim starts and fetches its second stage, and a copy with
only its 2011 signature is refused; the engine's session of that client says who signed it.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from firmware_lab import (ARTIFACTS, FIRMWARE_WAIT, SNAKEOIL_FIRMWARE, STEP_WAIT, VM_MAC, X86, FirmwareLab,
                          find_signed, require, run, wait_until)
from test_firmware import (BOOT_FILE, REFUSAL_WAIT, SHIM_SECOND_STAGE, SNAKEOIL_CERT, SNAKEOIL_KEY, served_lines,
                           sign_with_snakeoil)

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "firmware", "db_update.c")
AUTHORITY_2023 = "Microsoft UEFI CA 2023"
# The owner that Microsoft's own db entries name.
MICROSOFT_OWNER = "77fa9abd-0359-4d32-bd60-28f4e78f784b"
# gnu-efi's x86_64 start code, linker script and libraries, and the options its programs are built with.
GNU_EFI_CFLAGS = ["-I/usr/include/efi", "-I/usr/include/efi/x86_64", "-O2", "-Wall", "-Werror", "-fpic",
                  "-ffreestanding", "-fno-stack-protector", "-fno-strict-aliasing", "-fshort-wchar", "-mno-red-zone",
                  "-maccumulate-outgoing-args", "-DEFI_FUNCTION_WRAPPER", "-DGNU_EFI_USE_MS_ABI"]
GNU_EFI_LINK = ["-shared", "-Bsymbolic", "-nostdlib", "-znocombreloc", "-T", "/usr/lib/elf_x86_64_efi.lds",
                "/usr/lib/crt0-efi-x86_64.o"]
GNU_EFI_LIBRARIES = ["-L/usr/lib", "-lefi", "-lgnuefi"]
PE_SECTIONS = [".text", ".sdata", ".data", ".rodata", ".dynamic", ".dynsym", ".rel", ".rela", ".rel.*", ".rela.*",
               ".reloc"]
# OVMF under TCG reaches a disk's boot program within seconds here; a busy machine may take longer.
DISK_BOOT_WAIT = 120


def certificates_of(pkcs7):
    """The certificates (PEM) that a DER PKCS#7 signature carries."""
    text = subprocess.run(["openssl", "pkcs7", "-inform", "DER", "-print_certs"], input=pkcs7, capture_output=True,
                          check=True, timeout=20).stdout.decode()
    return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n", text, re.S)


def common_name(certificate):
    subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt", "multiline"], input=certificate,
                             capture_output=True, text=True, check=True, timeout=20).stdout
    found = re.search(r"^\s*commonName\s*=\s*(.*?)\s*$", subject, re.M)
    return found.group(1) if found else ""


def signature_entry(program, number, folder):
    """The PKCS#7 of the program's numbered certificate table entry (from 1)."""
    path = os.path.join(folder, "program.efi")
    with open(path, "wb") as f:
        f.write(program)
    detached = os.path.join(folder, f"signature-{number}.p7")
    run("sbattach", "--detach", detached, "--signum", str(number), path)
    with open(detached, "rb") as f:
        return f.read()


def first_signature_only(program, folder):
    """A copy of the program whose certificate table keeps its first entry alone."""
    path = os.path.join(folder, "first-signature.efi")
    with open(path, "wb") as f:
        f.write(program)
    run("sbattach", "--remove", "--signum", "2", path)
    with open(path, "rb") as f:
        return f.read()


def build_db_update(update, folder):
    """firmware/db_update.c with the update's bytes, built as a UEFI program with gnu-efi."""
    with open(os.path.join(folder, "db_update.h"), "w") as header:
        header.write("static const UINT8 db_update[] = {" + ",".join(str(b) for b in update) + "};\n")
    objects = os.path.join(folder, "db_update.o")
    shared = os.path.join(folder, "db_update.so")
    program = os.path.join(folder, "db_update.efi")
    run("gcc", *GNU_EFI_CFLAGS, "-I", folder, "-c", SOURCE, "-o", objects, timeout=60)
    run("ld", *GNU_EFI_LINK, objects, "-o", shared, *GNU_EFI_LIBRARIES, timeout=60)
    sections = [option for section in PE_SECTIONS for option in ("-j", section)]
    run("objcopy", *sections, "--target", "efi-app-x86_64", "--subsystem=10", shared, program)
    return program


def boot_from_folder(firmware, folder, name, until=None):
    """Boots the firmware from a read-only FAT disk that QEMU makes of the folder, with no network
    card, until QEMU exits (a reset under -no-reboot) or the serial console shows `until`; the
    variables file changes in place. Returns the console's text, which is kept as an artifact."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    serial = os.path.join(ARTIFACTS, f"firmware-{name}-serial.log")
    if os.path.exists(serial):
        os.remove(serial)

    def console():
        try:
            with open(serial, encoding="utf-8", errors="replace") as f:
                return re.sub(r"\x1b\[[0-9;=?]*[A-Za-z]", "", f.read())
        except FileNotFoundError:
            return ""

    accelerator = "kvm:tcg" if os.access("/dev/kvm", os.W_OK) else "tcg"
    vm = subprocess.Popen(
        [firmware.emulator, "-machine", f"{firmware.machine},accel={accelerator}", *firmware.options, "-m", "256",
         "-smp", "1", "-nodefaults", "-display", "none", "-serial", f"file:{serial}", "-no-reboot",
         "-drive", f"if=pflash,format=raw,readonly=on,file={firmware.code}",
         "-drive", f"if=pflash,format=raw,file={firmware.variables}",
         "-drive", f"if=none,id=disk,format=raw,readonly=on,file=fat:{folder}",
         "-device", "virtio-blk-pci,drive=disk,bootindex=0", "-net", "none"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        wait_until(lambda: vm.poll() is not None or (until is not None and until in console()), DISK_BOOT_WAIT,
                   0.5)
    finally:
        if vm.poll() is None:
            vm.kill()
        _, errors = vm.communicate(timeout=10)
    return console() + (f"\n--- QEMU ---\n{errors.decode(errors='replace')}" if errors else "")


@unittest.skipUnless(harness.in_private_namespace(), "needs the private network namespace of run_isolated.sh")
class FirmwareTrustingOnly2023(unittest.TestCase):
    """One set of variables with the 2023-only db, written once; one engine for the network boots,
    started with the 2011-only copy of the shim installed so that its start-up check reads it."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tarnbeck-2023-db-")
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.shim = find_signed("shimx64.efi.signed")
        cls.grub = find_signed("grubnetx64.efi.signed")
        cls.shim_2011 = first_signature_only(cls.shim, cls.scratch)
        cls.disk = os.path.join(cls.scratch, "disk")
        cls.firmware = SNAKEOIL_FIRMWARE._replace(variables=os.path.join(cls.scratch, "vars-2023.fd"))
        cls.write_2023_db()
        cls.lab = FirmwareLab(cls.addClassCleanup, default_route_on_uplink=False,
                              installed={BOOT_FILE: cls.shim_2011, SHIM_SECOND_STAGE: cls.grub})

    @classmethod
    def write_2023_db(cls):
        require(SNAKEOIL_FIRMWARE.emulator == X86, "the update program is built for x86_64")
        work = os.path.join(cls.scratch, "db")
        os.makedirs(work)
        # The shim's second signature carries its signer and the CA above it; db gets the CA.
        certificates = certificates_of(signature_entry(cls.shim, 2, work))
        authority = [c for c in certificates if common_name(c) == AUTHORITY_2023]
        require(len(authority) == 1, f"no single {AUTHORITY_2023} in the shim's second signature: {certificates}")
        certificate = os.path.join(work, "uefi-ca-2023.pem")
        with open(certificate, "w") as f:
            f.write(authority[0])
        run("cert-to-efi-sig-list", "-g", MICROSOFT_OWNER, certificate, os.path.join(work, "db.esl"))
        kek_key = os.path.join(work, "kek.key")
        run("openssl", "pkey", "-in", SNAKEOIL_KEY, "-passin", "pass:snakeoil", "-out", kek_key)
        # No append flag: the write replaces db. The time stamp is now, later than the stock db's.
        run("sign-efi-sig-list", "-k", kek_key, "-c", SNAKEOIL_CERT, "db", os.path.join(work, "db.esl"),
            os.path.join(work, "db.auth"))
        with open(os.path.join(work, "db.auth"), "rb") as f:
            update = f.read()
        program = sign_with_snakeoil(build_db_update(update, work), work)
        boot_folder = os.path.join(cls.disk, "EFI", "BOOT")
        os.makedirs(boot_folder)
        with open(os.path.join(boot_folder, "BOOTX64.EFI"), "wb") as f:
            f.write(program)
        shutil.copyfile(SNAKEOIL_FIRMWARE.variables, cls.firmware.variables)
        console = boot_from_folder(cls.firmware, cls.disk, "db-update")
        require("db update: Success" in console, f"the firmware did not take the db update:\n{console[-3000:]}")

    def test_the_new_db_replaced_the_snakeoil_certificate(self):
        # The update program is signed with the snakeoil key that the stock db trusted: refused now.
        variables = os.path.join(self.scratch, "vars-replaced.fd")
        shutil.copyfile(self.firmware.variables, variables)
        console = boot_from_folder(self.firmware._replace(variables=variables), self.disk, "db-replaced",
                                   "Access Denied")
        self.assertRegex(console, r"failed to load Boot\d+ .*: Access Denied", console[-3000:])
        self.assertNotIn("db update:", console)

    def test_dual_signed_shim_starts_and_fetches_its_second_stage(self):
        lab = self.lab
        lab.serve({BOOT_FILE: self.shim, SHIM_SECOND_STAGE: self.grub})
        with lab.booted("2023-db-dual", self.firmware, False, self.addCleanup) as log:
            self.assertTrue(wait_until(lambda: f"TFTP completed {BOOT_FILE} to " in log(), FIRMWARE_WAIT),
                            lab.details())
            self.assertTrue(wait_until(lambda: f"TFTP completed {SHIM_SECOND_STAGE} to " in log(), STEP_WAIT),
                            lab.details())
            self.assertTrue(lab.wait_for_serial("Welcome to GRUB!", STEP_WAIT), lab.details())
            self.assertNotIn("Access Denied", lab.serial())

    def test_shim_with_its_2011_signature_only_is_refused_and_its_signer_named(self):
        lab = self.lab
        lab.serve({BOOT_FILE: self.shim_2011, SHIM_SECOND_STAGE: self.grub})
        with lab.booted("2023-db-2011-only", self.firmware, False, self.addCleanup) as log:
            self.assertTrue(wait_until(lambda: f"TFTP completed {BOOT_FILE} to " in log(), FIRMWARE_WAIT),
                            lab.details())
            self.assertTrue(lab.wait_for_serial("Access Denied", STEP_WAIT), lab.details())
            # A started shim would ask for its second stage within seconds.
            time.sleep(REFUSAL_WAIT)
            after = log().split(f"TFTP completed {BOOT_FILE} to ", 1)[1]
            self.assertEqual(served_lines(after), [], lab.details())
            # Once the client has stood still for the rule's 30 s, its session says why, naming the
            # signer that the engine read from the program at its start.
            refused = "the firmware refused the boot program ipxe-shim.efi (Secure Boot)"
            self.assertTrue(wait_until(lambda: lab.client(VM_MAC)["diagnosis"].startswith(refused), 40, 1),
                            lab.client(VM_MAC))
        diagnosis = lab.client(VM_MAC)["diagnosis"]
        self.assertTrue(diagnosis.startswith(f"{refused}, which is signed by Microsoft UEFI CA 2011. "), diagnosis)
        self.assertIn("(the PC may trust only the 2023 certificates, and this program is signed with the 2011 ones "
                      "only)", diagnosis)


if __name__ == "__main__":
    unittest.main()
