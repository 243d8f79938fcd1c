#!/usr/bin/env python3
"""stamp_test.py <probe executable> [emulator ...]: stamps copies of the probe
and runs them, so the packaging step and the updater's reading of the marker
are checked against each other in the built executable."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import stamp  # noqa: E402

probe, emulator = sys.argv[1], sys.argv[2:]
failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


def run(path):
    out = subprocess.run(emulator + [path], capture_output=True, timeout=120)
    return out.stdout.decode(errors="replace").strip().splitlines()[-1:] or [""]


def stamp_cli(path, kind):
    return subprocess.run([sys.executable, os.path.join(HERE, "stamp.py"), path, kind], capture_output=True, text=True)


work = tempfile.mkdtemp(prefix="skelvane-stamp-")
try:
    name = os.path.basename(probe)
    copy = os.path.join(work, name)
    shutil.copy2(probe, copy)
    expect(run(copy) == ["none"], "unstamped probe reads %r, expected none" % run(copy))

    for kind in ("nsis", "msi", "deb", "nsis"):  # each stamp overwrites the one before
        r = stamp_cli(copy, kind)
        expect(r.returncode == 0, "stamp %s failed: %s" % (kind, r.stderr))
        expect(run(copy) == [kind], "stamped %s reads %r" % (kind, run(copy)))
    expect(os.access(copy, os.X_OK) or emulator, "the stamped file lost its mode")

    # Refusals leave the file as it was.
    with open(copy, "rb") as f:
        stamped = f.read()
    r = stamp_cli(copy, "exe")
    expect(r.returncode == 1 and "unknown bundle kind `exe`" in r.stderr, "unknown kind: %r" % r.stderr)
    doubled = os.path.join(work, "doubled.bin")
    with open(doubled, "wb") as f:
        f.write(stamped + stamped)
    r = stamp_cli(doubled, "msi")
    expect(r.returncode == 1 and "more than one bundle type marker found" in r.stderr, "two markers: %r" % r.stderr)
    plain = os.path.join(work, "plain.bin")
    with open(plain, "wb") as f:
        f.write(b"MZ" + stamp.PREFIX + b"other_" + b"\0" * 100)
    r = stamp_cli(plain, "msi")
    expect(r.returncode == 1 and "no bundle type marker found" in r.stderr, "no marker: %r" % r.stderr)
    with open(copy, "rb") as f:
        expect(f.read() == stamped, "a refused stamp changed the file")
    with open(doubled, "rb") as f:
        expect(f.read() == stamped + stamped, "a refused stamp changed the doubled file")
    expect(sorted(os.listdir(work)) == sorted([name, "doubled.bin", "plain.bin"]), "left-over files: %r" % os.listdir(work))
finally:
    shutil.rmtree(work, ignore_errors=True)

for f in failures:
    print("FAIL:", f)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
