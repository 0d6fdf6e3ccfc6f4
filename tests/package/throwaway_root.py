"""A throwaway copy of this machine: an overlay of / whose changes live in a tmpfs, entered with
chroot. Packages installed, upgraded, removed or purged there never reach the machine's own
package database. Needs a private mount namespace (the test runs under unshare --mount)."""

import os
import shutil
import subprocess
import tempfile


def _mount(*args):
    subprocess.run(["mount", *args], check=True)


class ThrowawayRoot:
    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="tarnbeck-root-")
        _mount("-t", "tmpfs", "tmpfs", self.base)
        for folder in ("upper", "work", "merged"):
            os.mkdir(os.path.join(self.base, folder))
        self.path = os.path.join(self.base, "merged")
        _mount("-t", "overlay", "overlay", "-o",
               f"lowerdir=/,upperdir={self.base}/upper,workdir={self.base}/work", self.path)
        self.mounts = [self.base, self.path]
        for target, args in (("proc", ["-t", "proc", "proc"]), ("dev", ["--rbind", "/dev"]),
                             ("sys", ["--rbind", "/sys"]), ("tmp", ["-t", "tmpfs", "tmpfs"]),
                             ("run", ["-t", "tmpfs", "tmpfs"])):
            point = os.path.join(self.path, target)
            _mount(*args, point)
            self.mounts.append(point)

    def file(self, path):
        return os.path.join(self.path, path.lstrip("/"))

    def copy_in(self, source, destination):
        shutil.copy2(source, self.file(destination))
        return destination

    def run(self, *command, input_text=None, timeout=300, check=True):
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "DEBIAN_FRONTEND": "noninteractive", "LANG": "C.UTF-8", "HOME": "/root"}
        result = subprocess.run(["chroot", self.path, *command], input=input_text, capture_output=True, text=True,
                                timeout=timeout, env=env)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(command)} exited with {result.returncode}:\n"
                                 f"{result.stdout}\n{result.stderr}")
        return result

    def close(self):
        for point in reversed(self.mounts):
            subprocess.run(["umount", "--recursive", "--lazy", point], check=False)
        shutil.rmtree(self.base, ignore_errors=True)
