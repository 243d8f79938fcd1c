#!/usr/bin/env python3
"""Writes the small ZIP archives of zip_test with Python's own zipfile.

Run from this folder; the archives are committed so both builds read the same
bytes (the Windows tests run under Wine, without Python)."""
import zipfile


def entry(name, mode=0o100644, system=3):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
    info.create_system = system
    info.external_attr = mode << 16
    return info


def archive(path, entries, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression) as z:
        for info, data, method in entries:
            info.compress_type = method if method is not None else compression
            z.writestr(info, data)


setup = b"MZ" + b"fake installer payload " * 200
archive("good.zip", [
    (entry("readme.txt"), b"stored text\n", zipfile.ZIP_STORED),
    (entry("sub/", 0o40755), b"", zipfile.ZIP_STORED),
    (entry("sub/inner.msi"), b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1 inner", None),
    (entry("Skelvane_0.9.0_x64-setup.exe"), setup, None),
    (entry("empty.txt"), b"", None),
])
archive("traversal.zip", [(entry("ok.txt"), b"ok", None), (entry("../x.exe"), b"MZ evil", None)])
archive("traversal-backslash.zip", [(entry("a\\..\\..\\x.exe"), b"MZ evil", None)])
archive("absolute.zip", [(entry("/tmp/skelvane-zip-absolute.exe"), b"MZ evil", None)])
archive("drive.zip", [(entry("C:/skelvane-zip-drive.exe"), b"MZ evil", None)])
archive("symlink.zip", [(entry("a.exe"), b"MZ", None), (entry("link.exe", 0o120777), b"/etc/passwd", None)])
archive("nested-only.zip", [(entry("bin/app.exe"), b"MZ nested", None)])
archive("bzip2.zip", [(entry("a.exe"), b"MZ" * 100, zipfile.ZIP_BZIP2)])
