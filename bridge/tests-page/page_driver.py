#!/usr/bin/env python3
"""Runs the page tests of the bridge scripts in headless Chromium.

The driver plays the web view host: it registers the page scripts before any
document script (DevTools protocol, as a web view does at document creation),
posts messages from window.chrome.webview.postMessage to the native harness,
evaluates the harness's scripts in the page, and serves http://ipc.localhost/
on a loopback port through which the page's protocol calls reach the harness.

usage: page_driver.py <harness executable> <page_tests.html>
Exit 77 when no chromium is installed (the test is then skipped).
"""
import base64
import http.server
import json
import os
import queue
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

HARNESS, PAGE = sys.argv[1], sys.argv[2]
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
if not CHROMIUM:
    print("SKIP: chromium is not installed (apt-get install --no-install-recommends chromium)")
    sys.exit(77)


class Harness:
    def __init__(self):
        self.proc = subprocess.Popen([HARNESS], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lock = threading.Lock()
        self.pending = {}
        self.scripts = queue.Queue()
        self.replies = queue.Queue()
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            op = msg["op"]
            if op in ("response", "handled"):
                slot = self.pending.get(msg["id"])
                if slot is not None:
                    if op == "response":
                        slot["response"] = msg
                    else:
                        slot["done"].set()
            elif op == "script":
                self.scripts.put(msg["script"])
            else:
                self.replies.put(msg)

    def send(self, msg):
        with self.lock:
            self.proc.stdin.write(json.dumps(msg) + "\n")
            self.proc.stdin.flush()

    def protocol(self, method, url, headers, body):
        with self.lock:
            self.next_id += 1
            rid = self.next_id
        slot = {"done": threading.Event(), "response": None}
        self.pending[rid] = slot
        self.send({"op": "protocol", "id": rid, "label": "main", "method": method, "url": url,
                   "headers": headers, "body": base64.b64encode(body).decode()})
        slot["done"].wait(10)
        del self.pending[rid]
        return slot["response"]


harness = Harness()
page_html = open(PAGE, "rb").read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _ipc(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if "drop_connection" in self.path and self.command == "POST":
            # A request that fails in the page: the connection ends unanswered.
            self.close_connection = True
            self.connection.shutdown(2)
            return
        method = "GET" if "force_405" in self.path and self.command == "POST" else self.command
        url = "http://ipc.localhost" + self.path
        headers = [[k, v] for k, v in self.headers.items()]
        resp = harness.protocol(method, url, headers, body)
        if resp is None:
            self.close_connection = True
            return
        data = base64.b64decode(resp["body"])
        self.send_response(resp["status"])
        for name, value in resp["headers"]:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _page(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page_html)))
        self.end_headers()
        self.wfile.write(page_html)

    def _any(self):
        if (self.headers.get("Host") or "").startswith("ipc.localhost"):
            self._ipc()
        else:
            self._page()

    do_GET = do_POST = do_OPTIONS = do_PUT = _any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
port = server.server_address[1]

profile = tempfile.mkdtemp(prefix="skelvane-page-")
# The browser writes crash reports and settings under its home and XDG
# folders whatever its profile: all of them inside the profile, never the
# user's.
browser_env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
browser_env["HOME"] = os.path.join(profile, "home")
for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                  ("XDG_RUNTIME_DIR", "runtime")):
    browser_env[name] = os.path.join(profile, "home", sub)
    os.makedirs(browser_env[name], mode=0o700)
to_chrome_r, to_chrome_w = os.pipe()
from_chrome_r, from_chrome_w = os.pipe()


def child_fds():
    os.dup2(to_chrome_r, 3)
    os.dup2(from_chrome_w, 4)


chrome = subprocess.Popen(
    [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
     "--disable-background-networking", "--disable-component-update", "--disable-sync",
     "--user-data-dir=" + profile, "--remote-debugging-pipe",
     "--host-resolver-rules=MAP ipc.localhost 127.0.0.1:%d, MAP page.test 127.0.0.1:%d" % (port, port),
     "about:blank"],
    preexec_fn=child_fds, close_fds=False, env=browser_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.close(to_chrome_r)
os.close(from_chrome_w)
threading.Thread(target=server.serve_forever, daemon=True).start()


class Cdp:
    def __init__(self):
        self.next_id = 0
        self.waiting = {}
        self.events = queue.Queue()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buf = b""
        while True:
            chunk = os.read(from_chrome_r, 65536)
            if not chunk:
                return
            buf += chunk
            while b"\0" in buf:
                raw, buf = buf.split(b"\0", 1)
                msg = json.loads(raw)
                if "id" in msg and msg["id"] in self.waiting:
                    slot = self.waiting[msg["id"]]
                    slot["msg"] = msg
                    slot["done"].set()
                elif "method" in msg:
                    self.events.put(msg)

    def call(self, method, params=None, session=None, timeout=30):
        with self.lock:
            self.next_id += 1
            mid = self.next_id
        slot = {"done": threading.Event(), "msg": None}
        self.waiting[mid] = slot
        msg = {"id": mid, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(to_chrome_w, json.dumps(msg).encode() + b"\0")
        if not slot["done"].wait(timeout):
            raise RuntimeError("no answer to " + method)
        del self.waiting[mid]
        if "error" in slot["msg"]:
            raise RuntimeError(method + ": " + json.dumps(slot["msg"]["error"]))
        return slot["msg"]["result"]


def main():
    cdp = Cdp()
    harness.send({"op": "scripts", "label": "main"})
    scripts = harness.replies.get(timeout=10)
    target = cdp.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    session = cdp.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    cdp.call("Runtime.enable", session=session)
    cdp.call("Page.enable", session=session)
    cdp.call("Runtime.addBinding", {"name": "__skelvaneTestPost"}, session=session)
    # The web view's message channel, then the forwarder, then the page scripts.
    shim = ("(function () { const post = window.__skelvaneTestPost;"
            " const webview = { postMessage: (s) => post(s) };"
            " if (!window.chrome) { window.chrome = {}; }"
            " Object.defineProperty(window.chrome, 'webview', { value: webview });"
            " window.__queueApiText = %s; window.__names = %s; })();"
            % (json.dumps(scripts["queue_api"]), json.dumps(scripts["names"])))
    for source in [shim, scripts["forwarder"]] + scripts["scripts"]:
        cdp.call("Page.addScriptToEvaluateOnNewDocument", {"source": source}, session=session)
    page_url = "http://page.test:%d/page_tests.html" % port
    cdp.call("Page.navigate", {"url": page_url}, session=session)

    stop = threading.Event()

    def pump_messages():
        while not stop.is_set():
            try:
                ev = cdp.events.get(timeout=0.05)
            except queue.Empty:
                continue
            if ev.get("method") == "Runtime.bindingCalled":
                harness.send({"op": "message", "label": "main", "text": ev["params"]["payload"], "source": page_url})

    def pump_scripts():
        while not stop.is_set():
            try:
                script = harness.scripts.get(timeout=0.05)
            except queue.Empty:
                continue
            cdp.call("Runtime.evaluate", {"expression": script}, session=session)

    threading.Thread(target=pump_messages, daemon=True).start()
    threading.Thread(target=pump_scripts, daemon=True).start()

    deadline = time.time() + 120
    report = None
    while time.time() < deadline:
        time.sleep(0.2)
        r = cdp.call("Runtime.evaluate", {"expression": "JSON.stringify(window.__results || null)",
                                          "returnByValue": True}, session=session)
        value = r.get("result", {}).get("value")
        if value and value != "null":
            report = json.loads(value)
            if report.get("done"):
                break
    stop.set()
    if not report or not report.get("done"):
        print("page tests did not finish:", json.dumps(report, indent=1))
        return 1
    failed = 0
    for result in report["results"]:
        status = "ok  " if result["ok"] else "FAIL"
        if not result["ok"]:
            failed += 1
        print("%s %s%s" % (status, result["name"], "" if result["ok"] else ": " + result.get("detail", "")))
    print("page checks failed" if failed else "all page checks passed")
    return 1 if failed else 0


try:
    code = main()
finally:
    chrome.kill()
    chrome.wait()
    harness.proc.kill()
    shutil.rmtree(profile, ignore_errors=True)
sys.exit(code)
