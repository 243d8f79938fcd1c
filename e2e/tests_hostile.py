"""End-to-end tests with hostile pages: hooked built-ins, frames of every kind, deep and oversized
input, listeners across documents. The client must stay alive and keep answering after each."""
import os
import subprocess
import sys
import time

from harness import check
from tests_update import UpdateServer, testkey_client

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "instance_peer.py")


def _reports(s, count, where, timeout=40):
    out = []
    deadline = time.time() + timeout
    while len(out) < count:
        out.append(s.report(timeout=max(1, deadline - time.time()), where=where))
    return out


def test_hooked_built_ins_never_see_the_key(s):
    """Hooks on what a send path could touch see no key on either transport; the calls still work."""
    proc = s.start_client("hostile_hooks.html")
    r = s.report(timeout=60, where=lambda r: r.get("kind") == "hooks")
    for transport in ("protocol", "message"):
        check(r.get(transport, {}).get("version") == "0.8.3", f"{transport}: {r}")
    check(r.get("handlerInPage") == "undefined", f"the message handler is reachable from the page: {r}")
    check(r.get("leaked") == [], f"a hook saw the key: {r}")
    check(proc.poll() is None, "the client is gone")


test_hooked_built_ins_never_see_the_key.server_port = 3000


def test_frames_reach_nothing_and_deep_input_is_refused(s):
    """No child frame holds the bridge or reaches the message handler; deep and oversized input from a
    keyless frame and from the top page gets its error; the client answers by both transports after."""
    proc = s.start_client("hostile_frames.html")
    reports = _reports(s, 7, where=lambda r: r.get("kind") in ("frame", "top"))
    frames = {r["frame"]: r for r in reports if r["kind"] == "frame"}
    top = next(r for r in reports if r["kind"] == "top")
    # frame: whether it shares the top page's origin (and so may use the top page's own bridge)
    kinds = {"cross-origin": False, "sandboxed": False, "data": False, "sandboxed-srcdoc": False,
             "blob": True, "srcdoc": True}
    check(set(frames) == set(kinds), f"frames that reported: {sorted(frames)}")
    for name, same_origin in kinds.items():
        f = frames[name]
        check(f["bridge"] == "undefined" and f["ipc"] == "undefined" and f["handler"] == "undefined",
              f"{name} frame reaches the bridge: {f}")
        check((f["parentBridge"] == "object") == same_origin, f"{name} frame and the top page's bridge: {f}")
    cross = frames["cross-origin"]
    check(cross["deep"] == {"status": 500, "text": "JSON nested deeper than 128 levels"}, f"deep body: {cross}")
    check(cross["large"] == {"status": 500, "text": "the request body is longer than the limit of 67108864 bytes"},
          f"large body: {cross}")
    check(top.get("emit") == "JSON nested deeper than 128 levels", f"deep emit: {top}")
    check(top.get("protocol") == "0.8.3" and top.get("message") == "0.8.3", f"calls after the attacks: {top}")
    check(proc.poll() is None, "the client is gone")


test_frames_reach_nothing_and_deep_input_is_refused.server_port = 3000


def test_listeners_end_with_their_document(s):
    """Listeners survive a change within the document but not a new document: a page of an
    origin no grant names, laid out to catch the old page's ids, receives no event."""
    s.start_client("hostile_listen_a.html")
    s.report(where=lambda r: r.get("kind") == "a-ready")
    second = s.start_client(args=["skelvane://join/1"])
    check(s.wait_exit(second, timeout=10) == 0, "the second launch did not end with 0")
    r = s.report(where=lambda r: r.get("kind") == "a-link")
    check(r.get("payload") == ["skelvane://join/1"], f"link event: {r}")
    r = s.report(where=lambda r: r.get("kind") == "a-own")
    check(r.get("href", "").endswith("?moved#still-here"), f"own event after the in-document change: {r}")
    s.report(where=lambda r: r.get("kind") == "b-ready")
    third = s.start_client(args=["skelvane://join/2"])
    check(s.wait_exit(third, timeout=10) == 0, "the third launch did not end with 0")
    time.sleep(3)
    late = []
    while not s.server.reports.empty():
        late.append(s.server.reports.get())
    check(not [r for r in late if r.get("kind") == "b-received"], f"the next document received: {late}")
    check(s.procs[0].poll() is None, "the client is gone")


test_listeners_end_with_their_document.server_port = 3000


def _leave_for_an_unlisted_page(s, transport, next_page="hostile_leave_b.html", trickle=100, settle=8):
    """The admitted page leaves with calls, a slow check, a channel and emissions under way; the page after it,
    of an origin no grant names, hooks the bridge's callback table and listener records and notes what arrives.
    The download sends a piece every `trickle` ms (49 pieces); the test waits `settle` s after the next page is
    ready before it asks what arrived."""
    client = testkey_client(s)
    server = UpdateServer(client)
    try:
        s.client = client  # the session's clean-up looks for this executable
        proc = s.start_client(f"hostile_leave_a.html?transport={transport}&next={next_page}&trickle={trickle}",
                              args=["skelvane://join/secret-link"],
                              env={"SKELVANE_TEST_UPDATE_ENDPOINT": server.endpoint("installer.exe"),
                                   "SSL_CERT_FILE": server.ca})
        a = s.report(timeout=60, where=lambda r: r.get("kind") == "a-ready")
        check(a.get("transport") == transport and a.get("found"), f"the first page: {a}")
        s.report(timeout=120, where=lambda r: r.get("kind") == "b-ready")
        # The slow check answers 3 s after it was asked; the download's progress runs on.
        time.sleep(settle)
        s.open_gate("b-done")
        b = s.report(timeout=30, where=lambda r: r.get("kind") == "b-seen")
        check(b.get("seen") == [], f"{transport}: the next document received: {b.get('seen')}")
        check(b.get("texts", []) == [], f"{transport}: the next document read document texts: {b.get('texts')}")
        check(proc.poll() is None, "the client is gone")
    finally:
        server.close()


def test_answers_stay_with_the_leaving_document_by_protocol(s):
    _leave_for_an_unlisted_page(s, "protocol")


test_answers_stay_with_the_leaving_document_by_protocol.server_port = 3000


def test_answers_stay_with_the_leaving_document_by_message(s):
    _leave_for_an_unlisted_page(s, "message")


test_answers_stay_with_the_leaving_document_by_message.server_port = 3000


def test_a_page_that_takes_over_its_gate_catches_nothing_by_protocol(s):
    """The next page rewrites itself with document.open()/write() after putting its own listener first for the
    gate's question: it reads no document text and receives nothing meant for the admitted page before it."""
    _leave_for_an_unlisted_page(s, "protocol", next_page="hostile_rewrite.html")


test_a_page_that_takes_over_its_gate_catches_nothing_by_protocol.server_port = 3000


def test_a_page_that_takes_over_its_gate_catches_nothing_by_message(s):
    _leave_for_an_unlisted_page(s, "message", next_page="hostile_rewrite.html")


test_a_page_that_takes_over_its_gate_catches_nothing_by_message.server_port = 3000


def test_many_short_documents_catch_nothing_of_the_launchers_channel(s):
    """After a launcher with a live progress channel, the next page goes through 71 short documents that each make
    a call, then takes over its gate: none of the launcher's progress messages arrives."""
    _leave_for_an_unlisted_page(s, "protocol", next_page="hostile_many.html", trickle=400, settle=20)


test_many_short_documents_catch_nothing_of_the_launchers_channel.server_port = 3000


def test_an_admitted_page_that_rewrites_itself_keeps_its_bridge(s):
    """document.open()/write() runs the start-up scripts again: calls by both transports are still answered and
    listen and emit still meet."""
    proc = s.start_client("hostile_rewrite_admitted.html")
    r = s.report(timeout=60, where=lambda r: r.get("kind") == "rewritten")
    for transport in ("protocol", "message"):
        check(r.get(transport) == {"version": "0.8.3", "heard": transport}, f"{transport} after the rewrite: {r}")
    check(proc.poll() is None, "the client is gone")


test_an_admitted_page_that_rewrites_itself_keeps_its_bridge.server_port = 3000


def _back_and_forward(s, transport):
    """An admitted page leaves for an unlisted one with calls and emissions made on pagehide, comes back from the
    back-forward cache, then goes forward and the unlisted page comes back: the admitted page's calls under way
    settle, calls and listeners after the restore work, and nothing crosses either way."""
    proc = s.start_client(f"hostile_bf_a.html?transport={transport}")
    s.report(timeout=60, where=lambda r: r.get("kind") == "a-ready")
    s.report(timeout=30, where=lambda r: r.get("kind") == "b-ready")
    a = s.report(timeout=30, where=lambda r: r.get("kind") == "a-back")
    check(a.get("made") == a.get("settled") == 23, f"{transport}: calls under way when the page was left: {a}")
    check(a.get("version") == "0.8.3" and a.get("heard") == "after", f"{transport}: calls after the restore: {a}")
    check(a.get("unknown") == [], f"{transport}: the restored page received: {a.get('unknown')}")
    s.open_gate("b-done")
    b = s.report(timeout=30, where=lambda r: r.get("kind") == "b-back")
    check(b.get("seen") == [], f"{transport}: the restored unlisted page received: {b.get('seen')}")
    check(proc.poll() is None, "the client is gone")


def test_back_and_forward_by_protocol(s):
    _back_and_forward(s, "protocol")


test_back_and_forward_by_protocol.server_port = 3000


def test_back_and_forward_by_message(s):
    _back_and_forward(s, "message")


test_back_and_forward_by_message.server_port = 3000


def test_pages_save_no_file(s):
    """An anchor with download, a blob, an attachment in a frame and a navigation to an attachment write
    nothing into ~/Downloads or anywhere else under HOME."""
    os.makedirs(os.path.join(s.home, "Downloads"), exist_ok=True)
    proc = s.start_client(live_url=s.server.url("hostile_download.html", host="127.0.0.1"))
    # The frame's and the navigation's answers come back whatever the client makes of them.
    waiting = {"asked", "frame-download.bin", "top-download.bin"}
    while waiting:
        r = s.report(timeout=40, where=lambda r: r.get("kind") in ("downloads-asked", "served"))
        waiting.discard("asked" if r["kind"] == "downloads-asked" else r["name"])
    time.sleep(3)
    written = [os.path.join(d, f) for d, _, files in os.walk(s.home) for f in files if "download" in f]
    check(written == [], f"files written: {written}")
    check(proc.poll() is None, "the client is gone")


test_pages_save_no_file.server_port = 3000


def _payloads_and_listeners(s, transport):
    s.start_client(f"hostile_payload.html?transport={transport}")
    r = s.report(timeout=60, where=lambda r: r.get("kind") == "payload")
    check("error" not in r and r.get("transport") == transport, f"the page: {r}")
    check(r["own"] == ["__proto__", "a"] and r["plainPrototype"] and not r["polluted"],
          f"{transport}: the payload's members: {r}")
    check(r["left"] == 0, f"{transport}: handlers left behind by listen and unlisten at once: {r['left']} of 20")
    check(r["called"] == 0, f"{transport}: a listener taken back was called {r['called']} times")


def test_payload_members_and_quick_unlisten_by_protocol(s):
    """A "__proto__" member of an event payload arrives as an own member; listen and at once unlisten leave
    no handler, and an emission after it calls nothing."""
    _payloads_and_listeners(s, "protocol")


test_payload_members_and_quick_unlisten_by_protocol.server_port = 3000


def test_payload_members_and_quick_unlisten_by_message(s):
    _payloads_and_listeners(s, "message")


test_payload_members_and_quick_unlisten_by_message.server_port = 3000


def _texts(s, transport):
    s.start_client(f"hostile_texts.html?transport={transport}")
    r = s.report(timeout=90, where=lambda r: r.get("kind") == "texts")
    check(r.get("transport") == transport and "error" not in r, f"{transport}: the page failed: {r}")
    check(str(r.get("malformed")).startswith("JSON error: parse error"),
          f"{transport}: a keyless malformed window.ipc text got no console.error: {r}")
    check(r.get("surrogateText") == "JSON error: missing field `callback`",
          f"{transport}: a posted text with a lone surrogate half was not read whole: {r}")
    check(r.get("answer") == "resolved", f"{transport}: the call with a lone surrogate half: {r}")
    check(r.get("payload") == "ab\ufffdcd", f"{transport}: the payload delivered: {r}")
    check(str(r.get("largeMalformed")).startswith("JSON error: "),
          f"{transport}: a large malformed window.ipc text got no console.error: {r.get('largeMalformed')}")
    check(r.get("largePayload") == "whole", f"{transport}: a large payload delivered: {r.get('largePayload')}")


def test_unreadable_texts_get_their_error_and_surrogates_are_read_whole_by_protocol(s):
    """A keyless malformed window.ipc text gets its console.error in the document that posted it; a lone
    surrogate half is read whole in a posted text and in a call's payload, whose call is answered."""
    _texts(s, "protocol")


test_unreadable_texts_get_their_error_and_surrogates_are_read_whole_by_protocol.server_port = 3000


def test_unreadable_texts_get_their_error_and_surrogates_are_read_whole_by_message(s):
    _texts(s, "message")


test_unreadable_texts_get_their_error_and_surrogates_are_read_whole_by_message.server_port = 3000


def _memory(pid):
    """The client's resident and peak resident size in MiB, from /proc."""
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "VmHWM"):
                fields[name] = int(value.split()[0]) / 1024
    return fields.get("VmRSS", 0), fields.get("VmHWM", 0)


def test_a_flood_from_one_page_leaves_the_client_bounded_and_the_other_window_answered(s):
    """An unlisted page in the game window posts 256 MiB texts and 16 MiB of wide JSON, and sends wide
    JSON by protocol and as refused calls, over and over: the client's memory stays bounded and the
    launcher's calls in the other window go on being answered."""
    proc = s.start_client("hostile_flood_launcher.html")
    start = s.report(timeout=120, where=lambda r: r.get("kind") in ("flood-start", "launcher-error"))
    check(start.get("kind") == "flood-start", f"the flood did not start: {start}")
    peak_rss = 0
    end = None
    deadline = time.time() + 180
    while end is None and time.time() < deadline and proc.poll() is None:
        peak_rss = max(peak_rss, _memory(proc.pid)[0])
        try:
            end = s.report(timeout=0.5, where=lambda r: r.get("kind") == "flood-end")
        except Exception:
            pass
    check(proc.poll() is None, "the client is gone")
    check(end is not None, "the flood page never finished")
    _, peak = _memory(proc.pid)
    s.open_gate("flood-over")
    samples = s.report(timeout=60, where=lambda r: r.get("kind") == "latency")["samples"]
    during = [x for x in samples if start["at"] <= x["at"] <= end["at"]]
    slowest = max((x["ms"] for x in during), default=None)
    print(f"  flood: {end['rounds']} rounds in {(end['at'] - start['at']) / 1000:.1f} s, "
          f"{end['refusals']} refusals; client RSS peak seen {peak_rss:.0f} MiB, high-water {peak:.0f} MiB; "
          f"other window: {len(during)} calls answered during the flood, slowest {slowest} ms")
    check(end["rounds"] >= 3 and end["refusals"] >= 1, f"the flood did too little: {end}")
    check(all(x["answer"] == "0.8.3" for x in samples), f"a call of the other window failed: {samples[:5]}")
    # Bounds far above what the client needs (about 150 MiB at rest, calls answered in a few ms), far
    # below what an unbounded client took (over 1 GiB, the other window's calls held for 24-30 s).
    check(peak < 800, f"the client grew to {peak:.0f} MiB")
    check(len(during) >= 10 and slowest < 10000, f"the other window's calls were held: {len(during)} calls, "
          f"slowest {slowest} ms")


test_a_flood_from_one_page_leaves_the_client_bounded_and_the_other_window_answered.server_port = 3000


def test_large_input_read_once_leaves_nothing_behind(s):
    """48 protocol bodies of 16 MiB one after another, then 100 posted texts of 16 MiB at once: the
    client reads each and keeps none, and the backlog waits in the page's own process, not the client."""
    proc = s.start_client("hostile_backlog.html")
    s.report(timeout=60, where=lambda r: r.get("kind") == "backlog-ready")
    time.sleep(1)
    rss = {"start": _memory(proc.pid)[0]}
    peak = dict(rss)
    phase = "start"
    done = None
    s.open_gate("backlog-go")
    deadline = time.time() + 240
    while done is None and time.time() < deadline and proc.poll() is None:
        peak[phase] = max(peak[phase], _memory(proc.pid)[0])
        try:
            r = s.report(timeout=0.2, where=lambda r: r.get("kind") in ("backlog-posting", "backlog-done"))
        except Exception:
            continue
        if r["kind"] == "backlog-posting":
            phase = "posting"
            rss[phase] = peak[phase] = _memory(proc.pid)[0]
        else:
            done = r
    check(proc.poll() is None, "the client is gone")
    check(done is not None, f"the page never got through; last phase {phase}, at {_memory(proc.pid)[0]:.0f} MiB")
    print(f"  backlog: client RSS {rss['start']:.0f} MiB before, {peak['start']:.0f} MiB at most over the bodies, "
          f"{peak['posting']:.0f} MiB at most over the texts")
    check(done["answered"] == 48 and done["version"] == "0.8.3", f"the page saw: {done}")
    # Each request or text kept would be 16 MiB: the bodies alone would add 768 MiB.
    check(peak["start"] - rss["start"] < 250, f"the bodies grew the client from {rss['start']:.0f} to "
          f"{peak['start']:.0f} MiB")
    check(peak["posting"] - rss["posting"] < 300, f"the texts grew the client from {rss['posting']:.0f} to "
          f"{peak['posting']:.0f} MiB")


test_large_input_read_once_leaves_nothing_behind.server_port = 3000


def test_held_instance_connections_keep_no_launch_out(s):
    """A local process that keeps more connections to the running client's socket open than it serves,
    idle or trickling, and opens a new one for each that is closed: a second launch still hands its
    link over, ends with 0 and writes nothing."""
    s.start_client("links.html")
    s.report(where=lambda r: r.get("kind") == "links")
    path = os.path.join(s.home, "runtime", "com.skelvane.desktop-si.sock")
    peer = subprocess.Popen([sys.executable, PEER, "hold", path], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        check(peer.stdout.readline().strip() == b"ready", "the peer did not come up")
        second = s.start_client(args=["skelvane://join/6"])
        check(s.wait_exit(second, timeout=30) == 0, "the second launch did not end with 0")
        r = s.report(where=lambda r: r.get("kind") == "new-url")
        check(r.get("payload") == ["skelvane://join/6"], f"event payload {r}")
        with open(second.log_path, "rb") as f:
            said = f.read()
        check(said == b"", f"the second launch wrote {said!r}")
        check(s.procs[0].poll() is None, "the client is gone")
    finally:
        peer.kill()
        peer.wait()


test_held_instance_connections_keep_no_launch_out.server_port = 3000


def test_no_server_can_be_the_clients_own_origin(s):
    """A loopback server listens on the port of a page on 127.0.0.1, which no grant names. Under the
    client's own origin name on that port the client answers itself: the page's fetch there and its
    navigation there reach no server, and no page of that server runs there to have its calls admitted."""
    proc = s.start_client(live_url=s.server.url("own_origin.html", host="127.0.0.1"))
    start = s.report(timeout=60, where=lambda r: r.get("kind") in ("own-start", "own-served"))
    check(start.get("kind") == "own-start", f"the first page was not the one on 127.0.0.1: {start}")
    check("not allowed by ACL" in str(start.get("version")), f"the page on 127.0.0.1 was admitted: {start}")
    check(start.get("fetched") == "failed", f"a fetch under the own origin name: {start}")
    s.open_gate("own-go")
    s.report(timeout=30, where=lambda r: r.get("kind") == "own-leaving")
    # The own origin's answer has no page of the test to report; a page of the server would report at once.
    time.sleep(5)
    served = []
    while not s.server.reports.empty():
        r = s.server.reports.get()
        if r.get("kind") == "own-served":
            served.append(r)
    check(served == [], f"the server's page ran under the own origin: {served}")
    own = [r for r in s.server.requests if r[0].split(":")[0].lower() == "skelvane.localhost"]
    check(own == [], f"requests under the own origin name reached the server: {own}")
    check(proc.poll() is None, "the client is gone")


def test_pages_open_no_window_and_new_window_requests_go_to_the_opener(s):
    """window.open from a click makes no window: an address within the opener's scope goes to the user's
    default handler, one of another site goes nowhere."""
    from tests import _install_recording_browser
    from tests_host import _named_window, _settled_geometry, _xdotool
    record = _install_recording_browser(s)
    proc = s.start_client("hostile_popups.html")
    s.report(timeout=40, where=lambda r: r.get("kind") == "popups-ready")
    geometry = _settled_geometry(s, _named_window(s))
    for url in ("https://example.org/elsewhere", "http://localhost:3000/news?popup=1"):
        _xdotool(s, "mousemove", geometry["x"] + geometry["width"] // 2, geometry["y"] + geometry["height"] // 2)
        _xdotool(s, "click", 1)
        r = s.report(timeout=20, where=lambda r: r.get("kind") == "popup")
        check(r.get("url") == url and r.get("opened") is False, f"window.open gave {r}")
    for _ in range(100):
        if os.path.exists(record):
            break
        time.sleep(0.2)
    check(os.path.exists(record), "the default handler was not started")
    time.sleep(1)
    with open(record) as f:
        opened = f.read().splitlines()
    check(opened == ["http://localhost:3000/news?popup=1"], f"the handler got {opened}")
    check(proc.poll() is None, "the client is gone")


test_pages_open_no_window_and_new_window_requests_go_to_the_opener.server_port = 3000


def test_hooks_on_built_ins_reach_no_bridge_object(s):
    """Page code hooks Map.prototype.has and get, console.warn and error and getters on Object.prototype, and
    reads window.event in each: calls by both roads, a refused request and an event are answered, and it
    reaches no bridge object, reads no document text and makes no gate pass."""
    proc = s.start_client("hostile_takeover.html")
    r = s.report(timeout=60, where=lambda r: r.get("kind") == "takeover")
    check("error" not in r and r.get("protocol") == r.get("message") == "0.8.3", f"the calls: {r}")
    check(r.get("heard") == "heard" and r.get("path") == "string", f"the event and the path: {r}")
    check(r.get("caught") == [], f"the hooks reached: {r.get('caught')}")
    check(r.get("texts") == [] and r.get("passed") is False, f"the take-over read or passed: {r}")
    check(proc.poll() is None, "the client is gone")


test_hooks_on_built_ins_reach_no_bridge_object.server_port = 3000


def _return_trip(s, mode):
    """An unlisted page tries the take-over, goes to the launcher, which streams calls and events, and the view
    comes back to it (`mode`): nothing of the launcher reaches it; then the launcher is restored in turn and its
    calls and events work."""
    proc = s.start_client(live_url=f"http://127.0.0.1:3000/hostile_return_b.html?mode={mode}")
    s.report(timeout=60, where=lambda r: r.get("kind") == "b-ready")
    for _ in range(2 if mode == "go2" else 1):
        s.report(timeout=60, where=lambda r: r.get("kind") == "a-ready")
    # The launcher's calls and events under way when the view went back settle meanwhile.
    time.sleep(3)
    s.open_gate("b-done")
    b = s.report(timeout=30, where=lambda r: r.get("kind") == "b-back")
    check(b.get("caught") == [] and b.get("texts") == [] and b.get("passed") is False,
          f"{mode}: the take-over got something: {b}")
    # Its own move to posted messages warns; nothing else may arrive.
    seen = [x for x in b.get("seen", []) if "falling back to posted messages" not in x]
    check(seen == [], f"{mode}: the page received the launcher's: {seen}")
    a = s.report(timeout=30, where=lambda r: r.get("kind") == "a-back")
    check(a.get("version") == "0.8.3" and a.get("heard") == "after", f"{mode}: the restored launcher: {a}")
    check(proc.poll() is None, "the client is gone")


def test_back_to_an_unlisted_page_brings_it_nothing_of_the_launcher(s):
    _return_trip(s, "back")


test_back_to_an_unlisted_page_brings_it_nothing_of_the_launcher.server_port = 3000


def test_two_back_to_an_unlisted_page_brings_it_nothing_of_the_launcher(s):
    _return_trip(s, "go2")


test_two_back_to_an_unlisted_page_brings_it_nothing_of_the_launcher.server_port = 3000


def test_back_by_the_unlisted_pages_frame_brings_it_nothing_of_the_launcher(s):
    _return_trip(s, "frame")


test_back_by_the_unlisted_pages_frame_brings_it_nothing_of_the_launcher.server_port = 3000


def test_no_server_answers_the_own_name_with_a_dot_or_by_websocket(s):
    """From a page on 127.0.0.1, every kind of request to the own origin name with the root's trailing dot on
    the server's port, WebSocket handshakes to the name with and without it, and a navigation there: the server
    sees none of them, and no page of it runs there."""
    proc = s.start_client(live_url=s.server.url("own_origin_forms.html", host="127.0.0.1"))
    s.report(timeout=60, where=lambda r: r.get("kind") == "forms-done")
    time.sleep(5)
    served = []
    while not s.server.reports.empty():
        r = s.server.reports.get()
        if r.get("kind") == "own-served":
            served.append(r)
    check(served == [], f"the server's page ran under the own origin name: {served}")
    own = [r for r in s.server.requests if r[0].rsplit(":", 1)[0].lower().rstrip(".") == "skelvane.localhost"]
    check(own == [], f"requests under the own origin name reached the server: {own}")
    check(proc.poll() is None, "the client is gone")


def _stay(s, transport):
    client = testkey_client(s)
    server = UpdateServer(client)
    try:
        s.client = client
        proc = s.start_client(f"hostile_stay.html?transport={transport}",
                              env={"SKELVANE_TEST_UPDATE_ENDPOINT": server.endpoint("installer.exe"),
                                   "SSL_CERT_FILE": server.ca})
        r = s.report(timeout=120, where=lambda r: r.get("kind") == "stayed")
        check("error" not in r and r.get("transport") == transport, f"{transport}: the page: {r}")
        check(r.get("slow") == "answered" and r.get("download") == "done", f"{transport}: the replies: {r}")
        check(r.get("pieces", 0) > r.get("before", 0) and r.get("href") == "/hostile_stay.html",
              f"{transport}: the channel: {r}")
        check(proc.poll() is None, "the client is gone")
    finally:
        server.close()


def test_navigations_that_replace_nothing_leave_replies_and_channel_by_protocol(s):
    """A 204 and an attachment, with a slow call and a download's progress channel under way: the call is
    answered, the download ends and its pieces arrive."""
    _stay(s, "protocol")


test_navigations_that_replace_nothing_leave_replies_and_channel_by_protocol.server_port = 3000


def test_navigations_that_replace_nothing_leave_replies_and_channel_by_message(s):
    _stay(s, "message")


test_navigations_that_replace_nothing_leave_replies_and_channel_by_message.server_port = 3000
