#!/usr/bin/env python3
"""Stamps the bundle-type marker of a built client executable.

stamp.py <executable> <kind>, kind one of deb, rpm, appimage, msi, nsis.

The executable holds one 27-byte marker text (update/bundle_type.cpp); the
marker is overwritten in place with the marker of the kind, so that the
updater reads the package kind it was shipped in. An executable stamped
before can be stamped again. The file is rewritten only when exactly one
marker is found."""
import os
import sys
import tempfile

PREFIX = b"skelvane-bundle-type:"
KINDS = {"deb": b"deb___", "rpm": b"rpm___", "appimage": b"appimg", "msi": b"msi___", "nsis": b"nsis__"}
UNSTAMPED = b"unset_"
SIZE = 27
assert all(len(PREFIX + k) == SIZE for k in KINDS.values()) and len(PREFIX + UNSTAMPED) == SIZE


class StampError(Exception):
    pass


def find_marker(data):
    """Offset of the one marker in data."""
    stampable = set(KINDS.values()) | {UNSTAMPED}
    found = []
    at = data.find(PREFIX)
    while at != -1:
        if bytes(data[at + len(PREFIX):at + SIZE]) in stampable:
            found.append(at)
        at = data.find(PREFIX, at + 1)
    if not found:
        raise StampError("no bundle type marker found")
    if len(found) > 1:
        raise StampError("more than one bundle type marker found")
    return found[0]


def stamp(path, kind):
    if kind not in KINDS:
        raise StampError("unknown bundle kind `%s`, expected one of %s" % (kind, ", ".join(KINDS)))
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = find_marker(data)
    data[at:at + SIZE] = PREFIX + KINDS[kind]
    # Written beside and renamed over the original: a failed write leaves it whole.
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix=".stamp-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temp, os.stat(path).st_mode & 0o7777)
        os.replace(temp, path)
    except BaseException:
        os.unlink(temp)
        raise


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        stamp(argv[1], argv[2])
    except (StampError, OSError) as e:
        print("stamp.py: %s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
