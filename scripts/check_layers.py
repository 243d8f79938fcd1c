#!/usr/bin/env python3
"""Checks the contributor rules of DEVELOPERS.md that the compiler does not.

- Layer order: a file includes only its own layer and the layers above it
  (platform, config, bridge, shell, update and services, src); tests, fuzz
  programs and benchmarks may also include testing/support.
- The portable shell (shell/core, shell/links) includes no host.
- A folder's internal.h is included from that folder only.
- Platform headers (<windows.h>, <unistd.h>, <gtk/gtk.h>, ...) and
  preprocessor tests of the platform (_WIN32, __linux__, ...) appear only in
  the hosts, in per-platform files (named *_posix, *_linux, *_windows,
  *_curl, *_winhttp, picked in CMake), in tests, fuzz programs, benchmarks and a
  library's own tools, and in the executable's entry, which picks the build's platform.

Prints one line per breach and exits non-zero when there is any.
Usage: check_layers.py [ROOT]
"""
import pathlib
import re
import sys

RANKS = {"platform": 1, "config": 2, "bridge": 3, "shell": 4, "update": 5, "services": 5, "src": 6}
HOSTS = ("shell/gtk/", "shell/win32/", "shell/linux/")
PORTABLE_SHELL = ("shell/core/", "shell/links/")
PER_PLATFORM = re.compile(r"_(posix|linux|windows|curl|winhttp)\.(cpp|h)$|/windows_\w+\.cpp$|/curl_library\.cpp$")
TEST_PARTS = {"tests", "fuzz", "bench", "tools"}
ENTRY = {"src/app/main.cpp"}
# Libraries, not platforms: read the same way on both builds.
LIBRARIES = re.compile(r"^(gtest|gmock|benchmark|nlohmann)/|^(zlib|gcrypt)\.h$")
PLATFORM_TEST = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW32__)\b")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def is_test(rel):
    return bool(TEST_PARTS.intersection(rel.split("/")[:-1]))


def may_know_platform(rel):
    return rel.startswith(HOSTS) or PER_PLATFORM.search(rel) or is_test(rel) or rel in ENTRY


def check(root):
    breaches = []
    for area in RANKS:
        for path in sorted((root / area).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".inc") or not path.is_file():
                continue
            rel = path.relative_to(root).as_posix()
            rank = RANKS[area]
            for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                where = f"{rel}:{number}"
                if PLATFORM_TEST.match(line) and not may_know_platform(rel):
                    breaches.append(f"{where}: a platform test outside the hosts and per-platform files: {line.strip()}")
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                if kind == "<":
                    if "." in name and not LIBRARIES.search(name) and not may_know_platform(rel):
                        breaches.append(f"{where}: a platform header outside the hosts and per-platform files: <{name}>")
                    continue
                top = name.split("/")[0]
                if top == "testing":
                    if not is_test(rel):
                        breaches.append(f"{where}: testing/ is for tests only: \"{name}\"")
                    continue
                if top in RANKS and RANKS[top] > rank:
                    breaches.append(f"{where}: {area}/ may not include the lower layer {top}/: \"{name}\"")
                if rel.startswith(PORTABLE_SHELL) and name.startswith(HOSTS):
                    breaches.append(f"{where}: the portable shell includes a host: \"{name}\"")
                if name.endswith("/internal.h") and not rel.startswith(name[: -len("internal.h")]):
                    breaches.append(f"{where}: another folder's internal.h: \"{name}\"")
    return breaches


USAGE = "usage: check_layers.py [SOURCE_TREE]"


def main():
    if len(sys.argv) > 2 or (len(sys.argv) == 2 and not pathlib.Path(sys.argv[1]).is_dir()):
        print(f"check_layers.py: {sys.argv[1]} is no source tree" if len(sys.argv) == 2 else
              "check_layers.py: one source tree at most", file=sys.stderr)
        print(USAGE, file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    breaches = check(root)
    for b in breaches:
        print(b)
    print(f"layers: {len(breaches)} breaches")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
