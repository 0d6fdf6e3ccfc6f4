#!/usr/bin/env python3
"""Packs the Windows install root into the payload archive (ZIP, deflate).

usage: make_payload_zip.py OUT.zip [--file NAME=PATH] [--optional-file NAME=PATH] [--tree DIR=PREFIX] ...

Entries get "/" separators, folders their own entries, a fixed time stamp and a sorted order,
so that the same inputs give the same archive.
"""

import os
import sys
import zipfile

STAMP = (2024, 1, 1, 0, 0, 0)


def add_folder(archive, name, seen):
    if name and name not in seen:
        seen.add(name)
        info = zipfile.ZipInfo(name + "/", STAMP)
        info.external_attr = 0o40755 << 16 | 0x10
        archive.writestr(info, b"")


def add_file(archive, name, path, seen):
    parts = name.split("/")
    for depth in range(1, len(parts)):
        add_folder(archive, "/".join(parts[:depth]), seen)
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o100644 << 16
    with open(path, "rb") as source:
        archive.writestr(info, source.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


def main(argv):
    out, options = argv[1], argv[2:]
    files, folders = {}, set()
    for flag, value in zip(options[0::2], options[1::2]):
        left, right = value.split("=", 1)
        if flag in ("--file", "--optional-file"):
            if flag == "--file" or os.path.isfile(right):
                files[left] = right
        elif flag == "--tree":
            prefix = right.strip("/")
            if not os.path.isdir(left):
                continue
            for folder, subfolders, names in os.walk(left):
                relative = os.path.relpath(folder, left).replace(os.sep, "/")
                base = "/".join(p for p in (prefix, "" if relative == "." else relative) if p)
                if base:
                    folders.add(base)
                for name in names:
                    files["/".join(p for p in (base, name) if p)] = os.path.join(folder, name)
        else:
            sys.exit("unknown option " + flag)
    partial = out + ".partial"
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        seen = set()
        for folder in sorted(folders):
            parts = folder.split("/")
            for depth in range(1, len(parts) + 1):
                add_folder(archive, "/".join(parts[:depth]), seen)
        for name in sorted(files):
            add_file(archive, name, files[name], seen)
    os.replace(partial, out)


if __name__ == "__main__":
    main(sys.argv)
