"""End-to-end tests of the Linux client; each takes a harness Session."""
import os
import shutil
import subprocess
import sys
import time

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


def _calls_page(s, *calls):
    """calls.html making the calls in order; each is (name, args)."""
    import json
    import urllib.parse
    return "calls.html?calls=" + urllib.parse.quote(json.dumps([list(c) for c in calls]))


def _call_report(s, cmd):
    return s.report(where=lambda r: r.get("kind") == "call" and r.get("cmd") == cmd)


def test_link_argument_is_the_current_link(s):
    """A lone skelvane:// argument is what get_current gives; without one it gives null."""
    proc = s.start_client("links.html", args=["skelvane://join/1"])
    r = s.report(where=lambda r: r.get("kind") == "links")
    check(r.get("current") == ["skelvane://join/1"], f"current link {r}")
    proc.terminate()
    s.wait_exit(proc)
    s.start_client("links.html")
    r = s.report(where=lambda r: r.get("kind") == "links")
    check("error" not in r and r.get("current") is None, f"current link without an argument {r}")


test_link_argument_is_the_current_link.server_port = 3000


def test_second_launch_hands_its_link_to_the_first(s):
    """A later start with a link gives it to the running client and ends with 0; two arguments change nothing."""
    s.start_client("links.html")
    s.report(where=lambda r: r.get("kind") == "links")
    second = s.start_client(args=["skelvane://join/2"])
    check(s.wait_exit(second, timeout=10) == 0, "the second launch did not end with 0")
    r = s.report(where=lambda r: r.get("kind") == "new-url")
    check(r.get("payload") == ["skelvane://join/2"], f"event payload {r}")
    check(r.get("current") == ["skelvane://join/2"], f"current link after the event {r}")
    # Two arguments: handed over all the same, but no event and no new current link.
    third = s.start_client(args=["skelvane://join/3", "skelvane://join/4"])
    check(s.wait_exit(third, timeout=10) == 0, "the launch with two arguments did not end with 0")
    fourth = s.start_client(args=["skelvane://join/5"])
    check(s.wait_exit(fourth, timeout=10) == 0, "the fourth launch did not end with 0")
    r = s.report(where=lambda r: r.get("kind") == "new-url")
    check(r.get("payload") == ["skelvane://join/5"], f"the two-argument launch changed the link: {r}")
    check(len(s.procs) == 4 and s.procs[0].poll() is None, "the first client is gone")


test_second_launch_hands_its_link_to_the_first.server_port = 3000


def test_second_launch_not_taken_ends_quietly(s):
    """A running instance that takes no launch (it holds the guard, accepts and never answers): a
    second launch waits for it, then ends with 0 and writes nothing, as a handed-over one does."""
    folder = os.path.join(s.home, "runtime")
    s.env()  # makes the runtime folder
    peer = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "instance_peer.py"), "silent", folder,
                             "com.skelvane.desktop"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        check(peer.stdout.readline().strip() == b"ready", "the peer did not come up")
        second = s.start_client(args=["skelvane://join/2"])
        check(s.wait_exit(second, timeout=30) == 0, "the launch did not end with 0")
        with open(second.log_path, "rb") as f:
            said = f.read()
        check(said == b"", f"the launch wrote {said!r}")
    finally:
        peer.kill()
        peer.wait()


def _windows_named(s, name):
    out = s.x("xwininfo", "-root", "-tree")
    return [line.strip().split()[0] for line in out.splitlines()
            if f'"{name}"' in line and line.strip().startswith("0x")]


def test_launcher_opens_the_game_window(s):
    """open_skelvane_window opens a frameless 1600 x 900 game window with the default user agent; a bad route is refused."""
    s.start_client(_calls_page(s, ("open_skelvane_window", {"url": "http://localhost:3000/play"}),
                               ("open_skelvane_window", {"url": "http://localhost:3000/admin"})))
    r = _call_report(s, "open_skelvane_window")
    check("error" not in r and r.get("result") is None, f"first call {r}")
    r = _call_report(s, "open_skelvane_window")
    check(r.get("error") == "game window route is not allowed", f"second call {r}")
    game = s.report(where=lambda r: r.get("kind") == "game-user-agent")
    check(game["userAgent"] != "SkelvaneDesktop/1.0" and "Mozilla" in game["userAgent"],
          f"game user agent {game['userAgent']!r}")
    check(game["bridge"] is True, "the game page has no page bridge")
    found = None
    for _ in range(100):
        for wid in _windows_named(s, "Skelvane"):
            g = s.geometry(wid)
            if (g.get("width"), g.get("height")) == (1600, 900):
                found = wid
        if found:
            break
        time.sleep(0.2)
    check(found is not None, "no 1600 x 900 window")
    hints = s.property(found, "_MOTIF_WM_HINTS")
    fields = [f.strip() for f in hints.split("=", 1)[-1].split(",")]
    check(len(fields) >= 3 and fields[2] == "0x0", f"game window is decorated: {hints}")


test_launcher_opens_the_game_window.server_port = 3000


def test_page_exit_call_sets_the_exit_code(s):
    """plugin:process|exit with code 3 ends the client with 3."""
    proc = s.start_client(_calls_page(s, ("plugin:process|exit", {"code": 3})))
    code = s.wait_exit(proc)
    check(code == 3, f"exit code {code}")


test_page_exit_call_sets_the_exit_code.server_port = 3000


def _install_recording_browser(s):
    """A desktop entry for a script that writes its argument, default for http and https."""
    import sys
    record = os.path.join(s.home, "opened.txt")
    script = os.path.join(s.home, "recorder.py")
    with open(script, "w") as f:
        f.write("import sys\nwith open(%r, 'a') as f:\n    f.write(sys.argv[1] + '\\n')\n" % record)
    apps = os.path.join(s.home, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec={sys.executable} {script} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    os.makedirs(os.path.join(s.home, "config"), exist_ok=True)
    with open(os.path.join(s.home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=recorder.desktop\n"
                "x-scheme-handler/https=recorder.desktop\n")
    return record


def test_open_url_reaches_the_default_handler_within_scope(s):
    """An admitted URL goes to the user's default handler; one of another site is refused."""
    record = _install_recording_browser(s)
    s.start_client(_calls_page(s, ("plugin:opener|open_url", {"url": "https://example.org/"}),
                               ("plugin:opener|open_url", {"url": "http://localhost:3000/news?a=1"})))
    r = _call_report(s, "plugin:opener|open_url")
    check(r.get("error") == "Not allowed to open url https://example.org/", f"refusal {r}")
    r = _call_report(s, "plugin:opener|open_url")
    check("error" not in r, f"admitted URL refused: {r}")
    for _ in range(100):
        if os.path.exists(record):
            break
        time.sleep(0.2)
    check(os.path.exists(record), "the default handler was not started")
    with open(record) as f:
        opened = f.read().splitlines()
    check(opened == ["http://localhost:3000/news?a=1"], f"the handler got {opened}")


test_open_url_reaches_the_default_handler_within_scope.server_port = 3000


def test_start_registers_the_scheme_handler(s):
    """Each start writes the desktop entry and makes it the default handler of skelvane: links."""
    s.start_client("links.html")
    s.report(where=lambda r: r.get("kind") == "links")
    entry = os.path.join(s.home, "data", "applications", "com.skelvane.desktop.desktop")
    check(os.path.exists(entry), "no desktop entry")
    with open(entry) as f:
        text = f.read()
    check("MimeType=x-scheme-handler/skelvane;" in text, f"entry {text!r}")
    check(f'Exec="{os.path.realpath(s.client)}" %u' in text, f"entry {text!r}")
    with open(os.path.join(s.home, "config", "mimeapps.list")) as f:
        check("x-scheme-handler/skelvane=com.skelvane.desktop.desktop" in f.read().splitlines(), "not the default")
    if shutil.which("xdg-mime"):
        out = s.x("xdg-mime", "query", "default", "x-scheme-handler/skelvane").strip()
        check(out == "com.skelvane.desktop.desktop", f"xdg-mime names {out!r}")


test_start_registers_the_scheme_handler.server_port = 3000


def test_stale_socket_does_not_block_the_next_start(s):
    """A first client killed outright leaves its socket; the next start still becomes the first instance."""
    proc = s.start_client("links.html")
    s.report(where=lambda r: r.get("kind") == "links")
    proc.kill()
    proc.wait()
    check(any(os.scandir(os.path.join(s.home, "runtime"))), "no socket was left behind")
    s.start_client("links.html", args=["skelvane://join/6"])
    r = s.report(where=lambda r: r.get("kind") == "links")
    check(r.get("current") == ["skelvane://join/6"], f"the next start {r}")


test_stale_socket_does_not_block_the_next_start.server_port = 3000


def test_restart_starts_a_new_first_instance(s):
    """plugin:process|restart ends the client with 0 and starts it anew with the same link, as the first instance."""
    proc = s.start_client("restart.html", args=["skelvane://join/7"])
    r = s.report(where=lambda r: r.get("kind") == "restart-page")
    check(r.get("current") == ["skelvane://join/7"], f"first page {r}")
    check(s.wait_exit(proc) == 0, "the restarted client did not end with 0")
    # The new process gets the same argument: had it been handed over it would have ended with no page.
    r = s.report(where=lambda r: r.get("kind") in ("restart-page", "restart-error"))
    check(r.get("current") == ["skelvane://join/7"], f"page after the restart {r}")
    pids = s.clients_by_home()
    check(len(pids) == 1 and pids[0] != proc.pid, f"clients after the restart: {pids}")
    # It holds the guard: a later launch is handed to it.
    later = s.start_client(args=["skelvane://join/8"])
    check(s.wait_exit(later, timeout=10) == 0, "the later launch was not handed over")


test_restart_starts_a_new_first_instance.server_port = 3000
