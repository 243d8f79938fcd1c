"""End-to-end tests of the shell's window and webview page calls, under a window manager."""
import json
import os
import subprocess
import time

from harness import Failure, check


def _wait_for(what, probe, timeout=15):
    """probe() until it gives a true value; that value."""
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(0.1)
    raise Failure(f"{what}: still {last!r} after {timeout}s")


def _skelvane_windows(s):
    """X ids of the windows named Skelvane (not the client leader, whose class has that name)."""
    out = s.x("xwininfo", "-root", "-tree")
    return [line.split()[0] for line in (l.strip() for l in out.splitlines())
            if line.startswith("0x") and line.split()[1:2] == ['"Skelvane":']]


def _step(s, kind):
    r = s.report(where=lambda r: r.get("kind") in (kind, "window-failure"))
    check(r.get("kind") == kind, f"the page failed before {kind}: {r}")
    return r


def _wm_state(s, wid):
    """Normal, Iconic or Withdrawn, as the window manager set WM_STATE."""
    out = s.property(wid, "WM_STATE")
    for line in out.splitlines():
        if "window state:" in line:
            return line.split(":", 1)[1].strip()
    return None


def _maximized(s, wid):
    state = s.property(wid, "_NET_WM_STATE")
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def _active(s):
    """The window the window manager names active, as a number."""
    out = s.x("xprop", "-root", "_NET_ACTIVE_WINDOW")
    try:
        return int(out.rsplit("#", 1)[1].split(",")[0].strip(), 16)
    except (IndexError, ValueError):
        return None


def _box(g):
    return g.get("x"), g.get("y"), g.get("width"), g.get("height")


def test_frameless_main_is_driven_from_its_own_page(s):
    """main's own page sizes, centres, maximises, minimises, focuses, fills the screen with and closes it.

    The queries agree with what the X server and the window manager say."""
    s.start_window_manager()
    proc = s.start_client("window_controls.html")
    q = _step(s, "window-queries")
    wid = _wait_for("main's window", lambda: (_skelvane_windows(s) or [None])[0])
    g = s.geometry(wid)
    width, height = s.screen_size()
    check(q["inner_size"]["result"] == {"width": g["width"], "height": g["height"]} == {"width": 960, "height": 580},
          f"inner_size {q['inner_size']} against {g}")
    check(q["outer_size"]["result"] == {"width": 960, "height": 580}, f"frameless outer size {q['outer_size']}")
    check(q["inner_position"]["result"] == {"x": g["x"], "y": g["y"]}, f"inner_position {q['inner_position']} against {g}")
    check(q["scale_factor"]["result"] == 1, f"scale_factor {q['scale_factor']}")
    check(q["title"]["result"] == "Skelvane", f"title {q['title']}")
    check(q["theme"]["result"] in ("light", "dark"), f"theme {q['theme']}")
    expected_flags = {"is_decorated": False, "is_resizable": True, "is_maximizable": True, "is_minimizable": True,
                      "is_closable": True, "is_visible": True, "is_enabled": True, "is_always_on_top": False,
                      "is_fullscreen": False, "is_maximized": False, "is_minimized": False}
    flags = {k: q[k].get("result", q[k].get("error")) for k in expected_flags}
    check(flags == expected_flags, f"flags {flags}")
    check(q["get_all_windows"]["result"] == ["main"], f"windows {q['get_all_windows']}")
    screen = {"position": {"x": 0, "y": 0}, "size": {"width": width, "height": height}}
    primary = q["primary_monitor"]["result"]
    check(primary is not None and {k: primary[k] for k in screen} == screen and primary["scaleFactor"] == 1,
          f"primary monitor {primary}")
    check(q["available_monitors"]["result"] == [primary], f"monitors {q['available_monitors']}")
    check(q["current_monitor"]["result"] == primary, f"current monitor {q['current_monitor']}")
    check(q["monitor_at_origin"]["result"] == primary and q["monitor_outside"]["result"] is None,
          f"monitor_from_point {q['monitor_at_origin']} {q['monitor_outside']}")
    cursor = q["cursor_position"].get("result") or {}
    check(0 <= cursor.get("x", -1) <= width and 0 <= cursor.get("y", -1) <= height, f"cursor {q['cursor_position']}")
    check(q["activity_name"].get("error") == "`activity_name` is not available on this platform", f"{q['activity_name']}")
    check(q["webviews"]["result"] == [{"label": "main", "windowLabel": "main"}], f"webviews {q['webviews']}")
    check(q["webview_size"]["result"] == {"width": 960, "height": 580}, f"webview_size {q['webview_size']}")
    check(q["webview_position"]["result"] == {"x": 0, "y": 0}, f"webview_position {q['webview_position']}")
    check(q["unknown_label"].get("error") == "window with label `nope` not found", f"unknown label {q['unknown_label']}")
    check(q["bad_size"].get("error", "").startswith("invalid args `width` for command `set_size`: invalid value"),
          f"bad size {q['bad_size']}")
    s.open_gate("queries")

    # set_size then center: the new size, centred in the screen, and inner_size/inner_position agree.
    expected = ((width - 800) // 2, (height - 640) // 2, 800, 640)
    _wait_for("main after set_size and center", lambda: _box(s.geometry(wid)) == expected and _box(s.geometry(wid)))
    s.open_gate("sized")
    r = _step(s, "window-sized")
    check(r["size"] == {"width": 800, "height": 640} and r["position"] == {"x": expected[0], "y": expected[1]},
          f"page sees {r}, the X server {expected}")

    r = _step(s, "window-maximized")
    check(r["maximized"] is True, f"maximize {r}")
    _wait_for("main maximised", lambda: _maximized(s, wid))
    _wait_for("main filling the screen", lambda: _box(s.geometry(wid)) == (0, 0, width, height))
    s.open_gate("maximized")

    r = _step(s, "window-restored")
    check(r["maximized"] is False, f"toggle_maximize {r}")
    _wait_for("main restored", lambda: not _maximized(s, wid) and _box(s.geometry(wid)) == expected)
    s.open_gate("restored")

    r = _step(s, "window-minimized")
    check(r["minimized"] is True, f"minimize {r}")
    # The engine tells the page itself: hidden while iconic, visible again after.
    check(r["visibility"] == ["hidden"], f"visibility while minimised {r}")
    _wait_for("main iconic", lambda: _wm_state(s, wid) == "Iconic")
    s.open_gate("minimized")

    r = _step(s, "window-unminimized")
    check(r["minimized"] is False, f"unminimize {r}")
    check(r["visibility"] == ["visible"], f"visibility after unminimising {r}")
    _wait_for("main normal again", lambda: _wm_state(s, wid) == "Normal")
    s.open_gate("unminimized")

    r = _step(s, "window-fullscreen")
    check(r["focused"] is True and r["fullscreen"] is True and r["size"] == {"width": width, "height": height},
          f"set_focus and set_fullscreen {r}")
    _wait_for("main active", lambda: _active(s) == int(wid, 16))
    _wait_for("main full-screen", lambda: "_NET_WM_STATE_FULLSCREEN" in s.property(wid, "_NET_WM_STATE"))
    s.open_gate("fullscreen")

    r = _step(s, "window-windowed")
    check(r["fullscreen"] is False, f"set_fullscreen false {r}")
    _wait_for("main windowed", lambda: "_NET_WM_STATE_FULLSCREEN" not in s.property(wid, "_NET_WM_STATE")
              and _box(s.geometry(wid)) == expected)
    s.open_gate("windowed")

    _step(s, "window-closing")
    code = s.wait_exit(proc)
    check(code == 0, f"exit code {code} after closing the only window")


test_frameless_main_is_driven_from_its_own_page.server_port = 3000


def test_label_argument_reaches_the_game_window(s):
    """From main's page the game window is sized, centred, minimised and closed by its label; main stays.

    A close request that a page listens for on that window keeps it open."""
    s.start_window_manager()
    proc = s.start_client("window_label.html")
    r = _step(s, "label-sized")
    check(r["game"] == {"width": 1200, "height": 700} and r["main"] == {"width": 960, "height": 580}, f"sizes {r}")
    check(r["windows"] == ["main", "game"], f"windows {r['windows']}")
    check(r["webviews"] == [{"label": "main", "windowLabel": "main"}, {"label": "game", "windowLabel": "game"}],
          f"webviews {r['webviews']}")
    check(r["gameWebview"] == {"width": 1200, "height": 700}, f"game webview size {r['gameWebview']}")
    width, height = s.screen_size()
    expected = ((width - 1200) // 2, (height - 700) // 2, 1200, 700)

    def game_window():
        for wid in _skelvane_windows(s):
            if _box(s.geometry(wid)) == expected:
                return wid
        return None

    game = _wait_for("game window sized and centred", game_window)
    main = [w for w in _skelvane_windows(s) if w != game]
    check(len(main) == 1, f"Skelvane windows {_skelvane_windows(s)}")
    s.open_gate("sized")

    r = _step(s, "label-minimized")
    check(r["game"] is True and r["main"] is False, f"minimised {r}")
    _wait_for("game iconic", lambda: _wm_state(s, game) == "Iconic")
    check(_wm_state(s, main[0]) == "Normal", "main was minimised too")
    s.open_gate("minimized")

    r = _step(s, "label-close-kept")
    check(r["requests"] == ["skelvane://close-requested"] and r["keptOpen"] is True, f"close with a listener {r}")
    r = _step(s, "label-closed")
    check(r["windows"] == ["main"], f"windows after close {r}")
    check(r["after"].get("error") == "window with label `game` not found", f"a call to the closed game {r['after']}")
    _wait_for("game window gone", lambda: game not in _skelvane_windows(s))
    check(proc.poll() is None, "the client ended with main still open")


test_label_argument_reaches_the_game_window.server_port = 3000


def _window_program(s):
    """The test's own program that makes GTK host windows from window definitions."""
    path = os.path.realpath(os.path.join(os.path.dirname(s.client), "..", "e2e", "e2e_window_keys"))
    check(os.access(path, os.X_OK), f"no window program at {path}: build the e2e_window_keys target")
    return path


def _windows_from_definitions(s, definitions):
    """The GTK host's windows made from these window definitions by the test's own program."""
    proc = subprocess.Popen([_window_program(s), json.dumps(definitions), os.path.join(s.home, "window-keys-data")], env=s.env(),
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
    s.procs.append(proc)  # ended with the session
    line = proc.stdout.readline().strip()
    check(line == "ready", f"the windows were not made: {line!r}")
    return proc


def test_definition_keys_reach_the_window_manager(s):
    """What a window definition asks of the window manager is what openbox sees: below the others, on
    every desktop, the window class, owned by its parent; a window larger than the work area is made
    inside it, less the overflow margin."""
    s.start_window_manager()
    _windows_from_definitions(s, [
        {"label": "owner", "title": "Owner", "width": 400, "height": 300},
        {"label": "keys", "title": "Keys", "parent": "owner", "alwaysOnBottom": True,
         "visibleOnAllWorkspaces": True, "windowClassname": "SkelvaneTool", "decorations": False,
         "width": 5000, "height": 4000, "preventOverflow": {"width": 100, "height": 80}},
    ])
    owner = s.find_window("Owner")
    wid = s.find_window("Keys")
    _wait_for("keys below the others", lambda: "_NET_WM_STATE_BELOW" in s.property(wid, "_NET_WM_STATE"))
    _wait_for("keys on every desktop", lambda: "_NET_WM_STATE_STICKY" in s.property(wid, "_NET_WM_STATE")
              or s.property(wid, "_NET_WM_DESKTOP").endswith("= 4294967295"))
    window_class = s.property(wid, "WM_CLASS")
    check(window_class.endswith('"SkelvaneTool"'), f"class: {window_class}")
    owner_of = s.property(wid, "WM_TRANSIENT_FOR")
    check(int(owner_of.rsplit("#", 1)[-1].strip(), 16) == int(owner, 16), f"owner {owner}: {owner_of}")
    check("_NET_WM_STATE_BELOW" not in s.property(owner, "_NET_WM_STATE"), "the owner is below too")
    width, height = s.screen_size()
    _wait_for("keys inside the work area less its margin",
              lambda: _box(s.geometry(wid))[2:] == (width - 100, height - 80))


def _proxy_seeing(requests):
    """A loopback HTTP proxy that records each request line and answers every one with a small page."""
    import socket
    import threading
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    server.settimeout(30)

    def serve():
        try:
            while True:
                conn, _ = server.accept()
                with conn:
                    conn.settimeout(10)
                    head = b""
                    while b"\r\n\r\n" not in head and len(head) < 65536:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        head += chunk
                    requests.append(head.split(b"\r\n", 1)[0].decode("latin-1"))
                    body = b"<title>proxied</title>"
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                                 b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        except OSError:
            pass  # closed, or no request within the time-out

    threading.Thread(target=serve, daemon=True).start()
    return server


def test_proxy_url_carries_the_pages_requests(s):
    """A window definition's proxyUrl sends the web view's requests through that proxy, for a host no
    name server here knows; windows of one data folder share one proxy, and only http and socks5
    proxies are taken."""
    requests = []
    proxy = _proxy_seeing(requests)
    try:
        port = proxy.getsockname()[1]
        _windows_from_definitions(s, [{"label": "proxied", "url": "http://proxied.invalid/page",
                                       "proxyUrl": f"http://127.0.0.1:{port}"}])
        _wait_for("the page's request at the proxy", lambda: requests)
        check(requests[0] == "GET http://proxied.invalid/page HTTP/1.1", f"the proxy saw {requests}")
    finally:
        proxy.close()
    for definitions, error in [
        ([{"label": "a", "proxyUrl": "http://127.0.0.1:9"}, {"label": "b", "proxyUrl": "socks5://127.0.0.1:9"}],
         "error: the data folder is in use by a web view with another proxy"),
        ([{"label": "a", "proxyUrl": "https://127.0.0.1:9"}], "error: Invalid proxy url"),
    ]:
        out = subprocess.run([_window_program(s), json.dumps(definitions), os.path.join(s.home, "proxy-data")], env=s.env(),
                             capture_output=True, text=True, timeout=60)
        check(out.stdout.strip().splitlines()[-1:] == [error], f"{definitions}: {out.stdout!r}")
