"""End-to-end tests with hostile pages: hooked built-ins, frames of every kind, deep and oversized
input, listeners across documents. The client must stay alive and keep answering after each."""
import time

from harness import check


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
    check(cross["large"] == {"status": 413, "text": "the request body is longer than the limit of 67108864 bytes"},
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
