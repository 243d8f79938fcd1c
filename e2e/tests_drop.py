"""End-to-end tests of the window events for files dragged onto main and for
the theme setting, under a window manager, with real input and a real
settings daemon."""
import os
import subprocess
import time

from harness import Failure, check
from tests_host import _named_window, _settled_geometry, _window_manager, _xdotool


def _events_page(s, env=None):
    s.start_client("window_events.html", env=env)
    ready = s.report(where=lambda r: r.get("kind") in ("events-ready", "events-failure"))
    check(ready["kind"] == "events-ready", f"the page could not listen: {ready}")
    return ready


def _drag_source(s, x, y, files):
    """The test's own drag source: a window at (x, y) offering the files as text/uri-list."""
    path = os.path.realpath(os.path.join(os.path.dirname(s.client), "..", "e2e", "e2e_drag_source"))
    check(os.access(path, os.X_OK), f"no drag source at {path}: build the e2e_drag_source target")
    proc = subprocess.Popen([path, str(x), str(y), *files], env=s.env(), stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
    s.procs.append(proc)  # ended with the session
    if proc.stdout.readline().strip() != "ready":
        raise Failure("the drag source did not start")
    return proc


def _events(s, until, timeout=15):
    """The window events the page reports, up to and including the first named `until`."""
    got = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        r = s.report(timeout=max(0.1, deadline - time.time()), where=lambda r: r.get("kind") == "window-event")
        got.append(r)
        if r["event"] == until:
            return got
    raise Failure(f"no {until} event; got {got}")


def _drag(s, start, end, release=True, steps=30):
    """Presses on start, moves to end in steps (past the drag threshold first), releases there."""
    _xdotool(s, "mousemove", *start)
    _xdotool(s, "mousedown", 1)
    time.sleep(0.2)
    for i in range(1, steps + 1):
        _xdotool(s, "mousemove", start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
        time.sleep(0.05)
    time.sleep(0.5)
    if release:
        _xdotool(s, "mouseup", 1)


def test_files_dragged_onto_main_reach_its_page_and_never_navigate_it(s):
    """A file drag onto main: the page gets enter, over and drop with the paths and the pointer's
    place in physical pixels of the window; it stays on its page. A drag that turns back: leave."""
    _window_manager(s)
    files = [os.path.join(s.home, "save game.dat"), os.path.join(s.home, "d\u00e9cor.png")]
    for f in files:
        with open(f, "w") as out:
            out.write("x")
    # At scale 2 physical and logical pixels differ: X's are the physical ones.
    ready = _events_page(s, env={"GDK_SCALE": "2"})
    check(ready["scale"] == 2, f"the page runs at scale {ready['scale']}")
    wid = _named_window(s)
    win = _settled_geometry(s, wid)
    width, height = s.screen_size()
    source = (width - 200, height - 200)  # above main, which is larger than the screen at this scale
    _drag_source(s, source[0], source[1], files)
    time.sleep(0.5)
    target = (max(win["x"], 0) + 301, max(win["y"], 0) + 203)
    _drag(s, (source[0] + 60, source[1] + 60), target)

    got = _events(s, "drag-drop")
    kinds = [r["event"] for r in got]
    check(kinds[0] == "drag-enter" and "drag-over" in kinds, f"events {kinds}")
    enter, drop = got[0]["payload"], got[-1]["payload"]
    check(enter["paths"] == files, f"enter paths {enter['paths']}")
    check(drop["paths"] == files, f"drop paths {drop['paths']}")
    # Physical pixels of the client area: the pointer's offset from the window on the X screen.
    expected = {"x": target[0] - win["x"], "y": target[1] - win["y"]}
    check(drop["position"] == expected, f"dropped at {drop['position']}, the pointer was at {expected}")
    overs = [r["payload"]["position"] for r in got if r["event"] == "drag-over"]
    check(overs[-1] == expected, f"the last move was at {overs[-1]}, the pointer at {expected}")
    check(all(set(r["payload"]) == {"position"} for r in got if r["event"] == "drag-over"), f"over payloads {got}")
    here = s.report(where=lambda r: r.get("kind") == "still-here")
    check(here["href"] == ready["href"], f"the window went from {ready['href']} to {here['href']}")

    # In and out again, released over the source: the page hears the leave.
    time.sleep(1)
    _drag(s, (source[0] + 60, source[1] + 60), target, release=False)
    _drag(s, target, (source[0] + 70, source[1] + 70), release=False, steps=10)
    _xdotool(s, "mouseup", 1)
    got = _events(s, "drag-leave")
    check(got[0]["event"] == "drag-enter" and got[-1]["payload"] is None, f"events {[r['event'] for r in got]}")
    check("drag-drop" not in [r["event"] for r in got], f"a drop was reported: {got}")


test_files_dragged_onto_main_reach_its_page_and_never_navigate_it.server_port = 3000


def test_theme_setting_flipped_under_the_client_reaches_the_page(s):
    """The desktop's theme setting goes dark and back (an XSETTINGS daemon): theme-changed "dark", then "light"."""
    conf = os.path.join(s.home, "xsettingsd.conf")

    def theme(name):
        with open(conf, "w") as f:
            f.write(f'Net/ThemeName "{name}"\n')

    theme("Adwaita")
    daemon = subprocess.Popen(["xsettingsd", "-c", conf], env=s.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    s.procs.append(daemon)
    time.sleep(1)  # the daemon takes the settings selection before the client starts
    ready = _events_page(s)
    check(ready["theme"] == "light", f"theme at start {ready['theme']}")
    for name, expected in (("Adwaita-dark", "dark"), ("Adwaita", "light")):
        theme(name)
        daemon.send_signal(1)  # SIGHUP: read the file again
        got = _events(s, "theme-changed")
        check(got[-1]["payload"] == expected, f"after {name}: {got}")


test_theme_setting_flipped_under_the_client_reaches_the_page.server_port = 3000
