"""End-to-end tests of the Linux host: page-call key, stored reply bodies, drag regions."""
import os
import re
import subprocess
import time

from harness import Failure, check


def _client_log(proc):
    with open(proc.log_path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def _wrong_key_report(s, page):
    proc = s.start_client(page)
    r = s.report(where=lambda r: r.get("kind") == "wrong-key")
    return proc, r


def test_wrong_key_gets_no_reply(s):
    """Calls with a wrong key stay unanswered on both transports; the bridge's own calls still work."""
    for page, transport, wrong_calls in (("host_wrong_key_protocol.html", "protocol", 4),
                                         ("host_wrong_key_message.html", "message", 2)):
        proc, r = _wrong_key_report(s, page)
        check(r.get("protocolReachable") is (transport == "protocol"), f"{transport}: protocol reachable? {r}")
        check(r.get("answered") == [], f"{transport}: calls with a wrong key were answered: {r['answered']}")
        check(r.get("version") == "0.8.3" and r.get("versionAgain") == "0.8.3",
              f"{transport}: the right key did not work: {r}")
        log = _client_log(proc)
        dropped = log.count("differs from the expected key")
        check(dropped == wrong_calls, f"{transport}: {dropped} dropped-call lines, expected {wrong_calls}:\n{log[-1500:]}")
        # The line names neither key.
        check("00000000000000000000" not in log and "x" * 64 not in log, f"{transport}: a key was logged:\n{log}")
        proc.terminate()
        s.wait_exit(proc)


test_wrong_key_gets_no_reply.server_port = 3000


def _limit(name):
    with open(os.path.join(os.path.dirname(__file__), "..", "platform", "common", "limits.h")) as f:
        return int(re.search(r"\b%s = (\d+);" % name, f.read()).group(1))


def test_wrong_key_calls_are_kept_within_a_bound(s):
    """A page that sends many calls with a wrong key: the client keeps only so many unanswered; the
    oldest past that get an empty 500 the page can read (a fetch that failed instead would make the
    bridge send the call again by posted message), none runs, and the bridge's own calls still work."""
    kept = _limit("kParkedPageRequests")
    proc, r = _wrong_key_report(s, "host_wrong_key_flood.html?sent=%d" % (kept + 3))
    check(r.get("version") == "0.8.3" and r.get("versionAgain") == "0.8.3", f"the right key did not work: {r}")
    check(r["failed"] == [] and r["answered"] == ["protocol status 500, reply header null, 0 bytes"] * 3,
          f"not 3 empty 500s without a reply header: {r}")
    log = _client_log(proc)
    dropped = log.count("differs from the expected key")
    check(dropped == kept + 3, f"{dropped} dropped-call lines, expected {kept + 3}:\n{log[-1500:]}")


test_wrong_key_calls_are_kept_within_a_bound.server_port = 3000


# ---- large replies -----------------------------------------------------------

def _link_of_length(n):
    """A skelvane: link of n characters whose path mixes the characters that
    reply scripts must escape (backslash, quotes) with ordinary ones."""
    import random
    rng = random.Random(7)
    alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~'\\"
    head = "skelvane://big/"
    return head + "".join(rng.choice(alphabet) for _ in range(n - len(head)))


def _check_large_reply(r, cmd, expected, what):
    check("error" not in r, f"{what}: {r}")
    fetch = "plugin:__skelvane-channel__|fetch"
    # Asked for a stored reply: the reply script fetched the body once, by its id.
    check(r.get("storedSent") == [{"cmd": cmd}, {"cmd": fetch, "id": "0"}], f"{what}: calls sent {r.get('storedSent')}")
    check(r.get("stored") == expected, f"{what}: the stored body arrived as {r.get('stored')}, expected {expected}")
    check(r.get("again") == {"error": "data not found"}, f"{what}: fetched again: {r.get('again')}")
    # As the bridge sends after a failed request: inline, no fetch.
    check(r.get("inlineSent") == [{"cmd": cmd}], f"{what}: calls sent {r.get('inlineSent')}")
    check(r.get("inline") == expected, f"{what}: the inline reply arrived as {r.get('inline')}, expected {expected}")


def test_large_json_reply_comes_through_the_stored_body_fetch(s):
    """A reply far above the inline limit is stored, fetched once, and arrives whole."""
    import hashlib
    # The longest argument the system passes (128 KiB with its terminator).
    link = _link_of_length(131071)
    s.start_client("host_large_reply.html?case=link", args=[link])
    r = s.report(where=lambda r: r.get("kind") == "large-reply")
    expected = {"sha256": hashlib.sha256(link.encode()).hexdigest(), "length": len(link)}
    _check_large_reply(r, "plugin:deep-link|get_current", expected, "link")


test_large_json_reply_comes_through_the_stored_body_fetch.server_port = 3000


def _noise(n, seed=7):
    """The bytes of the page's xorshift generator."""
    out = bytearray(n)
    x = seed
    for i in range(n):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


def test_large_byte_reply_comes_through_the_stored_body_fetch(s):
    """The 3 MiB of pixels of an image the page made come back stored, fetched once, and whole."""
    import hashlib
    width, height = 1024, 768
    s.start_client(f"host_large_reply.html?case=image&width={width}&height={height}")
    r = s.report(timeout=60, where=lambda r: r.get("kind") == "large-reply")
    pixels = _noise(width * height * 4)
    expected = {"sha256": hashlib.sha256(pixels).hexdigest(), "length": len(pixels)}
    _check_large_reply(r, "plugin:image|rgba", expected, "image")


test_large_byte_reply_comes_through_the_stored_body_fetch.server_port = 3000


# ---- drag regions ------------------------------------------------------------

def _window_manager(s):
    """openbox on the session's display, ended with the session."""
    if hasattr(s, "start_window_manager"):
        return s.start_window_manager()
    log = open(os.path.join(s.artifacts, "openbox.log"), "wb")
    proc = subprocess.Popen(["openbox", "--sm-disable"], env=s.env(), stdout=log, stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    proc.log_path = log.name
    s.procs.append(proc)  # Session.close ends it with the clients
    deadline = time.time() + 10
    while time.time() < deadline:
        if "_NET_SUPPORTING_WM_CHECK(WINDOW)" in s.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
            return proc
        time.sleep(0.1)
    raise Failure("openbox did not start")


def _named_window(s, name="Skelvane", timeout=20):
    """X id of the window titled name (not the hidden group leader, whose class has that name)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for line in s.x("xwininfo", "-root", "-tree").splitlines():
            parts = line.strip().split(None, 1)
            if len(parts) == 2 and parts[0].startswith("0x") and parts[1].startswith(f'"{name}":'):
                return parts[0]
        time.sleep(0.2)
    raise Failure(f"no window titled {name!r}")


def _xdotool(s, *args):
    out = subprocess.run(["xdotool", *map(str, args)], env=s.env(), capture_output=True, text=True, timeout=20)
    if out.returncode != 0:
        raise Failure(f"xdotool {' '.join(map(str, args))}: {out.stderr}")
    return out.stdout


def _press_and_move(s, start, delta, steps=15):
    """Presses the left button at start, moves by delta in steps, releases."""
    _xdotool(s, "mousemove", *start)
    _xdotool(s, "mousedown", 1)
    time.sleep(0.5)  # the page's drag call arrives while the button is held
    for i in range(1, steps + 1):
        _xdotool(s, "mousemove", start[0] + delta[0] * i // steps, start[1] + delta[1] * i // steps)
        time.sleep(0.03)
    time.sleep(0.3)
    _xdotool(s, "mouseup", 1)


def _double_click(s, hold):
    """Two clicks, the second pressed 150 ms after the first, in one xdotool run
    so that process starts cannot stretch the pause past the double-click time.
    Held briefly, each press is over before its drag call arrives; held as long
    as a person's, the drag call finds the button still down."""
    gap = 0.15 - hold
    _xdotool(s, "mousedown", 1, "sleep", hold, "mouseup", 1, "sleep", gap, "mousedown", 1, "sleep", hold, "mouseup", 1)


def _settled_geometry(s, wid, timeout=5):
    """The window's geometry once two readings 0.3 s apart agree."""
    last = s.geometry(wid)
    deadline = time.time() + timeout
    while time.time() < deadline:
        time.sleep(0.3)
        now = s.geometry(wid)
        if now == last:
            return now
        last = now
    return last


def _maximised(s, wid):
    state = s.property(wid, "_NET_WM_STATE")
    return "_NET_WM_STATE_MAXIMIZED_VERT" in state and "_NET_WM_STATE_MAXIMIZED_HORZ" in state


def _presses_seen(s, fields=("detail", "target")):
    """The mousedown reports the page sent so far, as tuples of the fields (click count, target)."""
    seen = []
    while True:
        try:
            r = s.server.reports.get_nowait()
        except Exception:
            return seen
        if r.get("kind") == "mousedown":
            seen.append(tuple(r[f] for f in fields))


def _wait_for(condition, timeout=5):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.2)
    return condition()


def test_drag_region_moves_and_maximises_the_window(s):
    """Pressing and moving on a drag region moves main with the pointer; a double click toggles maximise."""
    _window_manager(s)
    s.start_client("host_drag.html")
    page = s.report(where=lambda r: r.get("kind") == "drag-page")
    check(page["bridge"] == "object", f"no bridge in the page: {page}")
    wid = _named_window(s)
    before = _settled_geometry(s, wid)
    scale = page["scale"]
    bar = page["bar"]
    # A point on the bar in screen pixels.
    start = (before["x"] + int((bar["x"] + 300) * scale), before["y"] + int((bar["y"] + 40) * scale))
    _press_and_move(s, start, (-200, 150))
    after = _settled_geometry(s, wid)
    moved = (after["x"] - before["x"], after["y"] - before["y"])
    check(moved == (-200, 150), f"the window moved by {moved}, the pointer by (-200, 150)")
    check((after["width"], after["height"]) == (before["width"], before["height"]), f"size changed: {after}")

    # A button inside a deep region is still a button: no move.
    button = page["button"]
    at = (after["x"] + int((button["x"] + 20) * scale), after["y"] + int((button["y"] + 20) * scale))
    _press_and_move(s, at, (150, 100))
    still = _settled_geometry(s, wid)
    check((still["x"], still["y"]) == (after["x"], after["y"]), f"a press on the button moved the window to {still}")

    # Double click on the bar: maximised; again, held as a person holds: restored.
    on_bar = (still["x"] + int((bar["x"] + 300) * scale), still["y"] + int((bar["y"] + 40) * scale))
    _xdotool(s, "mousemove", *on_bar)
    _double_click(s, hold=0.01)
    check(_wait_for(lambda: _maximised(s, wid)),
          f"not maximised: {s.property(wid, '_NET_WM_STATE')}; presses seen {_presses_seen(s)}")
    big = _settled_geometry(s, wid)
    width, height = s.screen_size()
    check((big["width"], big["height"]) == (width, height), f"maximised window is {big}")
    time.sleep(1)  # well past the double-click time, or the engine counts on to 3 and 4
    _xdotool(s, "mousemove", int(bar["x"] * scale) + 300, int(bar["y"] * scale) + 40)
    _double_click(s, hold=0.1)
    check(_wait_for(lambda: not _maximised(s, wid)),
          f"still maximised: {s.property(wid, '_NET_WM_STATE')}; presses seen {_presses_seen(s)}")
    back = _settled_geometry(s, wid)
    check((back["width"], back["height"]) == (before["width"], before["height"]), f"restored window is {back}")


test_drag_region_moves_and_maximises_the_window.server_port = 3000


# ---- resize edges --------------------------------------------------------------

def test_top_strip_of_frameless_main_resizes_it_upwards(s):
    """Dragging the top strip of main, in its middle and at both ends, resizes it from the top edge under the
    window manager; the page never sees those presses. A maximised main has no strip: the press reaches the page."""
    _window_manager(s)
    s.start_client("host_resize.html")
    page = s.report(where=lambda r: r.get("kind") == "resize-page")
    check(page["scale"] == 1, f"the test reckons in unscaled pixels: {page}")
    wid = _named_window(s)
    g = _settled_geometry(s, wid)
    for name, at_x, rise in (("middle", lambda g: g["width"] // 2, 60), ("left end", lambda g: 1, 40),
                             ("right end", lambda g: g["width"] - 2, 30)):
        _press_and_move(s, (g["x"] + at_x(g), g["y"] + 1), (0, -rise))
        after = _settled_geometry(s, wid)
        expected = {"x": g["x"], "y": g["y"] - rise, "width": g["width"], "height": g["height"] + rise}
        check(after == expected, f"dragging the strip's {name} up by {rise}: {after}, expected {expected}")
        g = after
    presses = _presses_seen(s, ("x", "y"))
    check(presses == [], f"the page saw presses on the strip: {presses}")

    s.open_gate("maximize")
    r = s.report(where=lambda r: r.get("kind") in ("resize-maximized", "window-failure"))
    check(r.get("maximized") is True, f"the page could not maximise main: {r}")
    check(_wait_for(lambda: _maximised(s, wid)), f"not maximised: {s.property(wid, '_NET_WM_STATE')}")
    width, height = s.screen_size()
    full = {"x": 0, "y": 0, "width": width, "height": height}
    check(_wait_for(lambda: _settled_geometry(s, wid) == full), f"maximised main is {s.geometry(wid)}")
    _press_and_move(s, (width // 2, 1), (0, 80))
    check(_settled_geometry(s, wid) == full and _maximised(s, wid), f"maximised main changed: {s.geometry(wid)}")
    press = s.report(timeout=10, where=lambda r: r.get("kind") == "mousedown")
    check(press["y"] <= 2, f"the press at the top of maximised main reached the page at {press}")


test_top_strip_of_frameless_main_resizes_it_upwards.server_port = 3000
