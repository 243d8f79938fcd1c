"""What a page gets from the client beside its calls, on the real engine: the client's own answer
readable on the window's background, and links of other schemes that start nothing."""
import os
import re
import signal
import subprocess
import time

from harness import check
from tests_host import _named_window


def _luminance(rgb):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def _window_colours(s, wid, path):
    """{(r, g, b): pixels} of the window's area of a screenshot."""
    g = s.geometry(wid)
    subprocess.run(["import", "-window", "root", path], env=s.env(), capture_output=True, timeout=30)
    out = subprocess.run(["/usr/bin/convert", path, "-crop", f"{g['width']}x{g['height']}+{g['x']}+{g['y']}",
                          "+repage", "-format", "%c", "histogram:info:-"], capture_output=True, text=True,
                         timeout=30).stdout
    colours = {}
    for line in out.splitlines():
        found = re.match(r"\s*(\d+):\s*\(\s*([\d.]+),\s*([\d.]+),\s*([\d.]+)", line)
        if found:
            colours[tuple(round(float(v)) for v in found.groups()[1:])] = int(found.group(1))
    return colours


def _contrast(s, wid, path, want):
    """The highest contrast ratio of any colour against the window's commonest one, read again until
    it reaches `want` or 30 s have passed (the page paints meanwhile)."""
    ratio, colours = 0.0, {}
    deadline = time.time() + 30
    while time.time() < deadline and ratio < want:
        time.sleep(0.5)
        colours = _window_colours(s, wid, path)
        if len(colours) < 2:
            continue  # not painted yet
        background = max(colours, key=colours.get)
        lb = _luminance(background)
        ratio = max((max(lb, _luminance(c)) + 0.05) / (min(lb, _luminance(c)) + 0.05) for c in colours)
    return ratio, len(colours)


def test_the_clients_own_pages_are_readable_on_its_background(s):
    """The main window shows the client's own page for its own origin and for an address no server
    answers (in place of the engine's): its text stands out from the background at a contrast ratio
    of at least 4.5 (black on the near-black window background is 1.1)."""
    for name, address in (("own origin", "http://skelvane.localhost/"), ("no server", "http://localhost:3999/")):
        proc = s.start_client(live_url=address)
        wid = _named_window(s)
        path = os.path.join(s.artifacts, f"own-page-{name.replace(' ', '-')}.png")
        ratio, colours = _contrast(s, wid, path, 4.5)
        check(ratio >= 4.5, f"{name}: the text has a contrast of {ratio:.2f} on its background "
                            f"({colours} colours; screenshot {path})")
        proc.terminate()
        s.wait_exit(proc)

def test_links_of_other_schemes_start_no_program(s):
    """mailto: and steam: links followed by assignment, click, frame and window.open start no program
    (a recording handler is the default for them) and leave the page where it was; an in-scope
    address handed to the opener afterwards does reach the default handler."""
    from tests import _install_recording_browser
    record = _install_recording_browser(s)
    apps = os.path.join(s.home, "data", "applications")
    with open(os.path.join(apps, "recorder.desktop")) as f:
        entry = f.read().replace("MimeType=x-scheme-handler/http;", "MimeType=x-scheme-handler/mailto;"
                                 "x-scheme-handler/steam;x-scheme-handler/http;")
    with open(os.path.join(apps, "recorder.desktop"), "w") as f:
        f.write(entry)
    with open(os.path.join(s.home, "config", "mimeapps.list"), "a") as f:
        f.write("x-scheme-handler/mailto=recorder.desktop\nx-scheme-handler/steam=recorder.desktop\n")
    proc = s.start_client("outside_schemes.html")
    r = s.report(timeout=40, where=lambda r: r.get("kind") == "schemes")
    check(r.get("opener") is None and r.get("href", "").endswith("/outside_schemes.html"),
          f"the page after the links: {r}")
    opened = []
    for _ in range(100):
        if os.path.exists(record):
            with open(record) as f:
                opened = f.read().splitlines()
            if "http://localhost:3000/after-schemes" in opened:
                break
        time.sleep(0.2)
    check(opened == ["http://localhost:3000/after-schemes"], f"the default handlers got {opened}")
    check(proc.poll() is None, "the client is gone")


test_links_of_other_schemes_start_no_program.server_port = 3000


def _web_processes(client):
    """Pids of the web engine's renderer processes the client started."""
    kids = subprocess.run(["pgrep", "-P", str(client.pid)], capture_output=True, text=True).stdout.split()
    found = []
    for pid in kids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


def test_a_page_whose_renderer_ends_is_loaded_again_within_a_bound(s):
    """The page's renderer killed: the page is loaded again, three times; the fourth time within the
    bound the client ends with a report naming the window, not reloading for ever."""
    proc = s.start_client("renderer_ends.html")
    s.report(timeout=40, where=lambda r: r.get("kind") == "renderer-page")
    for round in range(4):
        renderers = []
        deadline = time.time() + 20
        while not renderers and time.time() < deadline:
            renderers = _web_processes(proc)
            time.sleep(0.2)
        check(renderers, f"round {round}: no renderer of the client found")
        for pid in renderers:
            os.kill(pid, signal.SIGKILL)
        if round < 3:
            s.report(timeout=40, where=lambda r: r.get("kind") == "renderer-page")
    code = s.wait_exit(proc, timeout=30)
    with open(proc.log_path, errors="replace") as f:
        log = f.read()
    check(code != 0 and "the web view of the window `main` was given up: its renderer ended again and again" in log,
          f"the client ended with {code}:\n{log[-2000:]}")
