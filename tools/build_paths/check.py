#!/usr/bin/env python3
"""check.py BINARY FOLDER...: fails when BINARY names a FOLDER by its absolute
path, as 8-bit or UTF-16 text (source positions, debug information, compiled-in
paths). Run over what ships, with the source and build trees it was made in."""
import os
import re
import sys

binary, folders = sys.argv[1], sys.argv[2:]
with open(binary, "rb") as f:
    data = f.read()

found = []
for folder in folders:
    for path in sorted({os.path.normpath(folder), os.path.realpath(folder)}):
        for name, encoded in (("8-bit", path.encode()), ("UTF-16", path.encode("utf-16-le"))):
            count = data.count(encoded)
            if count:
                # The first hit in its printable surroundings, to show where it comes from.
                at = data.find(encoded)
                around = data[max(0, at - 60):at + len(encoded) + 60]
                shown = max(re.findall(rb"[\x20-\x7e]+", around.replace(b"\0", b"")), key=len).decode()
                found.append(f"{count} x {path} ({name}), e.g. {shown!r}")

if found:
    print(f"{binary} names the tree it was built in:", *found, sep="\n  ")
    sys.exit(1)
print(f"{binary}: no absolute path of {', '.join(folders)} ({len(data)} bytes read)")
