"""End-to-end tests of the Linux client; each takes a harness Session."""
import os

from harness import check


def test_main_window_reports_user_agent(s):
    """main is a frameless 960 x 580 window whose page sees the client's user agent."""
    s.start_client("report_user_agent.html")
    report = s.report(where=lambda r: r.get("kind") == "user-agent")
    check(report["userAgent"] == "SkelvaneDesktop/1.0", f"user agent {report['userAgent']!r}")
    wid = s.find_window("Skelvane")
    g = s.geometry(wid)
    check((g["width"], g["height"]) == (960, 580), f"window is {g['width']} x {g['height']}")
    hints = s.property(wid, "_MOTIF_WM_HINTS")
    # flags, functions, decorations, ...: decorations 0 means no native frame.
    fields = [f.strip() for f in hints.split("=", 1)[-1].split(",")]
    check(len(fields) >= 3 and fields[2] == "0x0", f"window is decorated: {hints}")
    s.screenshot(os.path.join(s.artifacts, "main_window.png"))


def _normal_hints(s, wid):
    out = s.x("xprop", "-id", wid, "WM_NORMAL_HINTS")
    return {line.strip().split(":")[0]: line.strip().split(":", 1)[1].strip()
            for line in out.splitlines()[1:] if ":" in line}


def test_main_window_minimum_size(s):
    """main asks the window system never to make it smaller than 760 x 500."""
    s.start_client("report_user_agent.html")
    s.report(where=lambda r: r.get("kind") == "user-agent")
    hints = _normal_hints(s, s.find_window("Skelvane"))
    check(hints.get("program specified minimum size") == "760 by 500", f"size hints {hints}")


def test_main_window_is_centred_in_the_work_area(s):
    """With no panel the work area is the whole 1920 x 1080 screen: main sits at (480, 250)."""
    s.start_client("report_user_agent.html")
    s.report(where=lambda r: r.get("kind") == "user-agent")
    g = s.geometry(s.find_window("Skelvane"))
    width, height = s.screen_size()
    expected = ((width - 960) // 2, (height - 580) // 2)
    check((g["x"], g["y"]) == expected, f"main at {(g['x'], g['y'])}, expected {expected}")


def test_live_url_with_capital_scheme_is_followed(s):
    """The parser lower-cases the scheme, so HTTP://... is an http URL and main goes there."""
    url = s.server.url("report_user_agent.html").replace("http://", "HTTP://", 1)
    s.start_client(live_url=url)
    report = s.report(where=lambda r: r.get("kind") == "user-agent")
    check(report["userAgent"] == "SkelvaneDesktop/1.0", f"user agent {report['userAgent']!r}")


def test_live_url_with_another_scheme_is_ignored(s):
    """ftp: and scheme-less values leave main on its launcher page: the test page is never fetched."""
    for value in (s.server.url("report_user_agent.html").replace("http://", "ftp://", 1),
                  s.server.url("report_user_agent.html").replace("http://", "", 1)):
        proc = s.start_client(live_url=value)
        s.find_window("Skelvane")
        try:
            r = s.report(timeout=8, where=lambda r: r.get("kind") == "user-agent")
        except Exception:
            r = None
        check(r is None, f"{value!r} was followed: {r}")
        proc.terminate()
        proc.wait(10)


def _send_close_request(s, wid):
    """Asks the window to close the way a window manager does (WM_DELETE_WINDOW)."""
    import ctypes
    import ctypes.util

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(s.xvfb.display.encode())
    check(display, "cannot open the test display")
    ev = Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = int(wid, 16)
    ev.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, int(wid, 16), 0, 0, ctypes.byref(ev))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def test_closing_the_last_window_exits_with_zero(s):
    """A close request to main, the only window, ends the process with code 0."""
    proc = s.start_client("report_user_agent.html")
    s.report(where=lambda r: r.get("kind") == "user-agent")
    _send_close_request(s, s.find_window("Skelvane"))
    code = s.wait_exit(proc)
    check(code == 0, f"exit code {code}")


def _bridge_report(s, page):
    s.start_client(page)
    return s.report(where=lambda r: r.get("kind") == "bridge")


def test_admitted_call_by_protocol_and_refusal(s):
    """A page of http://localhost:3000 gets the version through the ipc protocol; an ungranted call is refused."""
    r = _bridge_report(s, "bridge_protocol.html")
    check(r.get("protocolReachable") is True, f"the protocol was not reachable: {r}")
    check(r.get("version") == "0.8.3", f"reply {r}")
    check(r.get("refused") == "Command plugin:deep-link|register not allowed by ACL", f"refusal {r}")


test_admitted_call_by_protocol_and_refusal.server_port = 3000


def test_admitted_call_by_posted_message(s):
    """With the protocol blocked by the page's policy, the same calls go by posted message and are answered."""
    r = _bridge_report(s, "bridge_message.html")
    check(r.get("protocolReachable") is False, f"the protocol was not blocked: {r}")
    check(r.get("version") == "0.8.3", f"reply {r}")
    check(r.get("refused") == "Command plugin:deep-link|register not allowed by ACL", f"refusal {r}")


test_admitted_call_by_posted_message.server_port = 3000


def test_page_of_loopback_address_is_refused(s):
    """127.0.0.1 matches no grant: even the version call is refused."""
    s.start_client(live_url=s.server.url("bridge_protocol.html", host="127.0.0.1"))
    r = s.report(where=lambda r: r.get("kind") == "bridge")
    check(r.get("versionError") == "Command plugin:app|version not allowed by ACL", f"reply {r}")


test_page_of_loopback_address_is_refused.server_port = 3000


def test_bridge_scripts_reach_the_top_frame_only(s):
    """Posted messages carry no frame, so only the top document holds the bridge and its key."""
    s.start_client("frames_top.html")
    seen = {}
    while len(seen) < 2:
        r = s.report(where=lambda r: r.get("kind") == "frame")
        seen[r["where"]] = r
    check(seen["top"]["bridge"] == "object" and seen["top"]["ipc"] == "object", f"top frame {seen['top']}")
    check(seen["child"]["bridge"] == "undefined" and seen["child"]["ipc"] == "undefined", f"child frame {seen['child']}")


def test_missing_web_runtime_shows_the_dialog_then_stops(s):
    """Without the engine's helper processes: an "Error" dialog, and once it closes the fatal stop."""
    empty = os.path.join(s.home, "no-webkit")
    os.makedirs(empty, exist_ok=True)
    proc = s.start_client("report_user_agent.html", env={"WEBKIT_EXEC_PATH": empty})
    _send_close_request(s, s.find_window("Error"))
    code = s.wait_exit(proc)
    with open(proc.log_path, "rb") as f:
        log = f.read().decode("utf-8", "replace")
    check(code != 0, "the client ended with code 0")
    check("Failed to setup app: runtime error: Could not find the webview runtime, make sure it is installed" in log,
          f"no fatal message in: {log[-500:]}")


def test_events_reach_listeners_by_target(s):
    """emit_to a window reaches only listeners of that window; emit reaches every listener."""
    s.start_client("events_by_target.html")
    r = s.report(where=lambda r: r.get("kind") == "events")
    check("error" not in r, f"a call failed: {r}")
    check(r["got"] == [["main", 1], ["main", 2], ["game", 2]], f"deliveries {r['got']}")


test_events_reach_listeners_by_target.server_port = 3000
