"""End-to-end tests of the game window, the opener and the process end: the
window's modes under a window manager, a game page that sends its own window
on, "_blank" links, two calls that race to create the window, and a restart
after the executable was replaced."""
import ctypes
import ctypes.util
import json
import os
import signal
import subprocess
import time
import urllib.parse

from harness import Failure, check
from tests import _install_recording_browser

GAME = "http://localhost:3000"
ALREADY_EXISTS = "a window with label `game` already exists"


def _launcher(*steps):
    return "game_launcher.html?steps=" + urllib.parse.quote(json.dumps([list(step) for step in steps]))


def _open(url, mode=None):
    args = {"url": url}
    if mode is not None:
        args["mode"] = mode
    return ("call", "open_skelvane_window", args)


def _hold(s, *gates):
    """The page's ["wait", gate] steps wait until the gate is released."""
    for gate in gates:
        s.server.once_taken.add("/once/" + gate)


def _release(s, gate):
    s.server.once_taken.discard("/once/" + gate)


def _call_report(s, timeout=30):
    return s.report(timeout=timeout, where=lambda r: r.get("kind") == "call")


def _windows_named(s, name="Skelvane"):
    """X ids of the windows whose own name (not class) is exactly this."""
    ids = []
    for line in s.x("xwininfo", "-root", "-tree").splitlines():
        parts = line.strip().split(None, 1)
        if len(parts) == 2 and parts[0].startswith("0x") and parts[1].startswith(f'"{name}":'):
            ids.append(parts[0])
    return ids


def _start_window_manager(s):
    """openbox on the test's display, once it has announced itself on the root window."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=s.env(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 15
    while time.time() < deadline:
        if "window id #" in s.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
            return wm
        time.sleep(0.1)
    _stop(wm)
    raise Failure("the window manager did not start")


def _stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _game_window(s, main, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        others = [w for w in _windows_named(s) if w != main]
        if others:
            return others[0]
        time.sleep(0.2)
    raise Failure("no game window")


def _states(s, wid):
    out = s.property(wid, "_NET_WM_STATE")
    if "=" not in out:
        return set()
    return {name.strip().replace("_NET_WM_STATE_", "") for name in out.split("=", 1)[1].split(",") if name.strip()}


def _wait_for(s, wid, what, ok, timeout=10):
    """Polls the window until ok(states, geometry) holds."""
    deadline = time.time() + timeout
    while True:
        states, geometry = _states(s, wid), s.geometry(wid)
        if ok(states, geometry):
            return states, geometry
        if time.time() > deadline:
            raise Failure(f"game window not {what}: states {sorted(states)}, geometry {geometry}")
        time.sleep(0.2)


def _maximized(states, _):
    return {"MAXIMIZED_VERT", "MAXIMIZED_HORZ"} <= states and "FULLSCREEN" not in states


def _fullscreen(s):
    width, height = s.screen_size()
    return lambda states, g: "FULLSCREEN" in states and (g.get("width"), g.get("height")) == (width, height)


def _windowed(states, g):
    return not states & {"FULLSCREEN", "MAXIMIZED_VERT", "MAXIMIZED_HORZ"} and \
        (g.get("width"), g.get("height")) == (1600, 900)


def _main_window(s):
    """main, before the page opens anything: the only window of the client."""
    deadline = time.time() + 20
    while not _windows_named(s):
        check(time.time() < deadline, "no main window")
        time.sleep(0.2)
    windows = _windows_named(s)
    check(len(windows) == 1, f"more than main: {windows}")
    g = s.geometry(windows[0])
    check((g.get("width"), g.get("height")) == (960, 580), f"first window is not main: {g}")
    return windows[0]


def test_game_window_modes_on_reuse(s):
    """The launcher calls again with maximized, borderless and windowed: the one game window follows each mode."""
    wm = _start_window_manager(s)
    try:
        _hold(s, "start", "maximize", "borderless", "windowed")
        s.start_client(_launcher(("wait", "start"), _open(f"{GAME}/play"),
                                 ("wait", "maximize"), _open(f"{GAME}/play", "maximized"),
                                 ("wait", "borderless"), _open(f"{GAME}/play", "borderless"),
                                 ("wait", "windowed"), _open(f"{GAME}/play", "windowed")))
        main = _main_window(s)
        _release(s, "start")
        r = _call_report(s)
        check(r.get("result") is None and "error" not in r, f"windowed call {r}")
        game = _game_window(s, main)
        _wait_for(s, game, "windowed at 1600 x 900", _windowed)
        for gate, what, ok in (("maximize", "maximised", _maximized),
                               ("borderless", "in full screen", _fullscreen(s)),
                               ("windowed", "back to 1600 x 900", _windowed)):
            _release(s, gate)
            r = _call_report(s)
            check(r.get("result") is None and "error" not in r, f"{gate} call {r}")
            _, g = _wait_for(s, game, what, ok)
        # Windowed is centred on the screen.
        width, height = s.screen_size()
        check((g["x"], g["y"]) == ((width - 1600) // 2, (height - 900) // 2), f"not centred: {g}")
        check([w for w in _windows_named(s) if w != main] == [game], "more than one game window")
        check(_states(s, main) & {"MAXIMIZED_VERT", "FULLSCREEN"} == set(), "main changed its state")
    finally:
        _stop(wm)


test_game_window_modes_on_reuse.server_port = 3000


def test_game_window_created_maximized_or_borderless(s):
    """A first call with maximized or borderless creates the game window in that mode."""
    wm = _start_window_manager(s)
    try:
        for mode, what, ok in (("maximized", "maximised", _maximized), ("borderless", "in full screen", _fullscreen(s))):
            _hold(s, "start")
            proc = s.start_client(_launcher(("wait", "start"), _open(f"{GAME}/play", mode)))
            main = _main_window(s)
            _release(s, "start")
            r = _call_report(s)
            check(r.get("result") is None and "error" not in r, f"{mode} call {r}")
            _wait_for(s, _game_window(s, main), what, ok)
            proc.terminate()
            s.wait_exit(proc)
    finally:
        _stop(wm)


test_game_window_created_maximized_or_borderless.server_port = 3000


def test_game_page_sends_its_own_window_on(s):
    """A page in game that calls the command sends its own window to the new route, where the bridge still works."""
    s.start_client(_launcher(_open(f"{GAME}/play?page=game_self.html")))
    r = _call_report(s)
    check(r.get("result") is None and "error" not in r, f"launcher call {r}")
    first = s.report(where=lambda r: r.get("kind") == "game-self")
    check(first.get("step") == "1" and first.get("refused") == "game window route is not allowed", f"step 1 {first}")
    second = s.report(where=lambda r: r.get("kind") == "game-self")
    check(second.get("step") == "2", f"the game page did not move on: {second}")
    check(second.get("href") == f"{GAME}/hub?page=game_self.html&step=2#top", f"address {second}")
    check(second.get("version") == "0.8.3", f"bridge call on the new page {second}")
    check(len(_windows_named(s)) == 2, "the call made another window")


test_game_page_sends_its_own_window_on.server_port = 3000


def _click(s, x, y):
    """A real left click at screen position (x, y), through the XTEST extension."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(s.xvfb.display.encode())
    check(display, "cannot open the test display")
    try:
        xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
        x11.XSync(display, 0)
        time.sleep(0.2)
        xtst.XTestFakeButtonEvent(display, 1, 1, 0)
        xtst.XTestFakeButtonEvent(display, 1, 0, 50)
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)


def test_blank_links_go_to_the_opener_within_scope(s):
    """A "_blank" link to an admitted URL opens in the default handler; one to another site does nothing."""
    record = _install_recording_browser(s)
    _hold(s, "links-after")
    s.start_client("game_links.html")
    ready = s.report(where=lambda r: r.get("kind") == "links-ready")
    main = _main_window(s)
    g = s.geometry(main)
    for link, x in (("other", g["x"] + 3 * g["width"] // 4), ("ours", g["x"] + g["width"] // 4)):
        _click(s, x, g["y"] + g["height"] // 2)
        r = s.report(where=lambda r: r.get("kind") == "link-click")
        check(r.get("id") == link and r.get("prevented") is True, f"click on {link}: {r}")
    for _ in range(100):
        if os.path.exists(record):
            break
        time.sleep(0.2)
    check(os.path.exists(record), "the default handler was not started")
    time.sleep(1)  # room for a wrong second start to show
    with open(record) as f:
        opened = f.read().splitlines()
    check(opened == ["http://localhost:3000/news?from=link"], f"the handler got {opened}")
    _release(s, "links-after")
    after = s.report(where=lambda r: r.get("kind") == "links-after")
    check(after.get("href") == ready.get("href"), f"the web view left its page: {after}")
    check(_windows_named(s) == [main], "a link opened a window")


test_blank_links_go_to_the_opener_within_scope.server_port = 3000


def test_two_calls_at_once_make_one_game_window(s):
    """Two calls in the same tick while no game window exists: one creates it, the other is refused.

    The client is stopped while the page sends both, so they reach it together and the second is
    under way before the first has made the window, whatever the machine's load."""
    proc = s.start_client("game_race.html")
    s.report(where=lambda r: r.get("kind") == "waiting")
    os.kill(proc.pid, signal.SIGSTOP)
    try:
        s.open_gate("fire")
        s.report(where=lambda r: r.get("kind") == "fired")
    finally:
        os.kill(proc.pid, signal.SIGCONT)
    results = s.report(where=lambda r: r.get("kind") == "together")["results"]
    check(sorted(results, key=str) == sorted([{"result": None}, {"error": ALREADY_EXISTS}], key=str),
          f"answers {results}")
    deadline = time.time() + 10
    while len(_windows_named(s)) < 2 and time.time() < deadline:
        time.sleep(0.2)
    time.sleep(0.5)
    check(len(_windows_named(s)) == 2, "not exactly one game window beside main")


test_two_calls_at_once_make_one_game_window.server_port = 3000


def test_restart_after_the_executable_was_replaced(s):
    """A restart starts the executable at the path taken at start, also once that file was replaced."""
    import shutil
    copy = os.path.join(s.home, "bin", "skelvane")
    os.makedirs(os.path.dirname(copy))
    shutil.copy2(s.client, copy)
    built, s.client = s.client, copy
    _hold(s, "replaced")
    proc = s.start_client(_launcher(("call", "plugin:app|version", {}), ("wait", "replaced"),
                                    ("call", "plugin:process|restart", {})))
    first = s.report(where=lambda r: r.get("cmd") == "plugin:app|version")
    check(first.get("result") == "0.8.3", f"first run {first}")
    # As an update or a package upgrade does: a new file under the same name.
    os.remove(copy)
    shutil.copy2(built, copy)
    _release(s, "replaced")
    check(s.wait_exit(proc) == 0, "the first run did not end with 0")
    again = s.report(where=lambda r: r.get("cmd") == "plugin:app|version")
    check(again.get("result") == "0.8.3", f"restarted run {again}")
    pids = s.clients_by_home()
    check(len(pids) == 1 and pids[0] != proc.pid, f"clients after the restart: {pids}")


test_restart_after_the_executable_was_replaced.server_port = 3000
