#!/usr/bin/env python3
"""End-to-end harness for the Linux client.

Starts Xvfb, a loopback HTTP server that serves e2e/pages/ and collects the
reports that test pages POST to /report, and the client with its own HOME and
XDG folders. Tests are functions in e2e/tests.py that take a Session. The
harness runs in a private network namespace of its own (loopback only) where
the system allows one, so fixed ports never collide with anything else; it
ends only the processes it started, by their id.
"""
import argparse
import http.server
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

import netns

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
GAME_ROUTES = ("/", "/hub", "/deck", "/album", "/shop", "/profile", "/pvp", "/tutorial", "/play")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Xvfb:
    def __init__(self, width=1920, height=1080):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        data = b""
        deadline = time.time() + 20
        while not data.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 64)
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + data.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class PageServer:
    """Serves the test pages and takes reports: POST /report with a JSON body."""

    def __init__(self, port=0):
        self.reports = queue.Queue()
        # (Host header, path) of every request served, in arrival order.
        self.requests = []
        self.once_taken = set()
        self.gates = set()
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *a, **kw):
                super().__init__(*a, directory=PAGES, **kw)

            def log_message(self, *args):
                pass

            def end_headers(self):
                self.send_header("Cache-Control", "no-store")
                super().end_headers()

            def do_POST(self):
                server.requests.append((self.headers.get("Host", ""), self.path))
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                if urllib.parse.urlparse(self.path).path == "/report":
                    try:
                        server.reports.put(json.loads(body or b"null"))
                    except ValueError:
                        server.reports.put({"unreadable": body.decode("utf-8", "replace")})
                    self.send_response(204)
                    self.send_header("Access-Control-Allow-Origin", "*")
                    self.end_headers()
                else:
                    self.send_error(404)

            def do_GET(self):
                server.requests.append((self.headers.get("Host", ""), self.path))
                # /once/<name>: 200 the first time, 404 afterwards (a page acts only once across restarts).
                parts = urllib.parse.urlparse(self.path)
                path = parts.path
                # A game route with ?page=<file>: that page, under the route's own URL (the game
                # window opens only routes such as /play and /hub).
                page = urllib.parse.parse_qs(parts.query).get("page", [""])[0]
                if path in GAME_ROUTES and page and "/" not in page and os.path.isfile(os.path.join(PAGES, page)):
                    self.path = "/" + page
                    return super().do_GET()
                if path.startswith("/gate/"):
                    # /gate/<name>: 404 until the test opens the gate (a page waits for the test's checks).
                    self.send_response(200 if path[len("/gate/"):] in server.gates else 404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if path == "/no-content":
                    # A navigation that replaces nothing.
                    self.send_response(204)
                    self.end_headers()
                    return
                if path.startswith("/attachment/"):
                    # /attachment/<name>: a file the browser would save; the serving is reported.
                    name = path[len("/attachment/"):]
                    server.reports.put({"kind": "served", "name": name})
                    body = b"attachment bytes"
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", f'attachment; filename="{name}"')
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                if path.startswith("/once/"):
                    first = path not in server.once_taken
                    server.once_taken.add(path)
                    self.send_response(200 if first else 404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                super().do_GET()

            def do_OPTIONS(self):
                server.requests.append((self.headers.get("Host", ""), self.path))
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Access-Control-Allow-Methods", "POST, GET")
                self.end_headers()

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, page, host="localhost"):
        return f"http://{host}:{self.port}/{page.lstrip('/')}"

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def port_is_free(port):
    with socket.socket() as s:
        # As the page server binds: connections of an earlier test in TIME_WAIT do not hold the port.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


class Session:
    """One test's world: display, page server, temporary home, client processes."""

    def __init__(self, client, artifacts, server_port=0):
        self.client = client
        self.artifacts = artifacts
        self.home = tempfile.mkdtemp(prefix="skelvane-e2e-")
        self.xvfb = Xvfb()
        try:
            self.server = PageServer(server_port)
        except BaseException:
            # The port was taken meanwhile: leave no display behind.
            self.xvfb.stop()
            shutil.rmtree(self.home, ignore_errors=True)
            raise
        self.procs = []

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "SKELVANE_", "WAYLAND"))}
        for sub in ("data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(self.home, sub), mode=0o700, exist_ok=True)
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "DISPLAY": self.xvfb.display,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
        })
        env.update(extra or {})
        return env

    def start_client(self, page=None, args=(), env=None, live_url=None):
        extra = dict(env or {})
        if live_url is None and page is not None:
            live_url = self.server.url(page)
        if live_url is not None:
            extra["SKELVANE_LIVE_URL"] = live_url
        log = open(os.path.join(self.artifacts, f"client-{len(self.procs)}.log"), "wb")
        proc = subprocess.Popen([self.client, *args], env=self.env(extra), stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)
        proc.log_path = log.name
        self.procs.append(proc)
        return proc

    def report(self, timeout=30, where=None):
        """The next report a page sent; where(report) filters."""
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise Failure("no report from the page within %ss%s" % (timeout, self._client_tail()))
            try:
                r = self.server.reports.get(timeout=left)
            except queue.Empty:
                continue
            if where is None or where(r):
                return r

    def _client_tail(self):
        for p in self.procs:
            try:
                with open(p.log_path, "rb") as f:
                    tail = f.read()[-2000:].decode("utf-8", "replace")
                if tail.strip():
                    return "\nclient output:\n" + tail
            except OSError:
                pass
        return ""

    def open_gate(self, name):
        """Lets a page that polls /gate/<name> go on."""
        self.server.gates.add(name)

    def start_window_manager(self, timeout=20):
        """Runs openbox on the test's display (ended with the session), so minimise and maximise take effect."""
        log = open(os.path.join(self.artifacts, "openbox.log"), "wb")
        self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(), stdout=log,
                                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if "window id #" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"):
                return
            time.sleep(0.1)
        raise Failure("the window manager did not start")

    def x(self, *cmd):
        return subprocess.run(list(cmd), env=self.env(), capture_output=True, text=True, timeout=20).stdout

    def find_window(self, name="Skelvane", timeout=20):
        """X id of the top-level window with this name."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = self.x("xwininfo", "-root", "-tree")
            for line in out.splitlines():
                line = line.strip()
                if f'"{name}"' in line and line.startswith("0x"):
                    return line.split()[0]
            time.sleep(0.2)
        raise Failure(f"no window named {name!r}")

    def geometry(self, wid):
        out = self.x("xwininfo", "-id", wid)
        info = {}
        for line in out.splitlines():
            line = line.strip()
            for key, field in (("Absolute upper-left X:", "x"), ("Absolute upper-left Y:", "y"),
                               ("Width:", "width"), ("Height:", "height")):
                if line.startswith(key):
                    info[field] = int(line.split(":")[1])
        return info

    def screen_size(self):
        out = self.x("xwininfo", "-root")
        g = self.geometry_from(out)
        return g["width"], g["height"]

    @staticmethod
    def geometry_from(out):
        info = {}
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("Width:"):
                info["width"] = int(line.split(":")[1])
            if line.startswith("Height:"):
                info["height"] = int(line.split(":")[1])
        return info

    def property(self, wid, name):
        return self.x("xprop", "-id", wid, name).strip()

    def screenshot(self, path, attempts=20):
        """Whole-screen PNG; retried while the picture is still blank."""
        for _ in range(attempts):
            subprocess.run(["import", "-window", "root", path], env=self.env(), capture_output=True, timeout=30)
            if os.path.exists(path):
                colours = subprocess.run([shutil.which("convert", path="/usr/bin:/bin") or "convert", path, "-format", "%k", "info:"], capture_output=True,
                                         text=True, timeout=30).stdout.strip()
                if colours and colours != "1":
                    return path
            time.sleep(0.5)
        return path

    def wait_exit(self, proc, timeout=20):
        try:
            return proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"client did not exit within {timeout}s")

    def clients_by_home(self):
        """Pids of client processes that run with this session's HOME (restarted ones included)."""
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    env = f.read().split(b"\0")
                exe = os.path.realpath(f"/proc/{entry}/exe")
            except OSError:
                continue
            if f"HOME={self.home}".encode() in env and exe == os.path.realpath(self.client):
                pids.append(int(entry))
        return pids

    def close(self):
        for pid in self.clients_by_home():
            if all(p.pid != pid for p in self.procs):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        wm = getattr(self, "window_manager", None)
        if wm is not None and wm.poll() is None:
            wm.terminate()
            try:
                wm.wait(5)
            except subprocess.TimeoutExpired:
                wm.kill()
                wm.wait()
        self.server.stop()
        self.xvfb.stop()
        shutil.rmtree(self.home, ignore_errors=True)


def load_tests():
    """Every test_ function of e2e/tests*.py, by name without the prefix."""
    import importlib
    sys.path.insert(0, HERE)
    found = {}
    for file in sorted(os.listdir(HERE)):
        if not (file.startswith("tests") and file.endswith(".py")):
            continue
        module = importlib.import_module(file[:-3])
        for name, fn in vars(module).items():
            if name.startswith("test_") and callable(fn):
                if name[5:] in found:
                    raise SystemExit(f"test {name} is defined twice")
                found[name[5:]] = fn
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--client", help="path of the Linux client executable")
    ap.add_argument("--artifacts", default=None, help="folder for logs and screenshots")
    ap.add_argument("--list", action="store_true", help="print the test names and exit")
    ap.add_argument("names", nargs="*", help="tests to run (default: all)")
    a = ap.parse_args()
    tests = load_tests()
    if a.list:
        print("\n".join(sorted(tests)))
        return 0
    if not a.client:
        ap.error("--client is required")
    names = a.names or sorted(tests)
    network = netns.enter_private_network()
    netns.announce("end-to-end tests", network)
    artifacts = a.artifacts or tempfile.mkdtemp(prefix="skelvane-e2e-artifacts-")
    os.makedirs(artifacts, exist_ok=True)
    passed = failed = 0
    for name in names:
        fn = tests.get(name)
        if fn is None:
            print(f"FAIL {name}: no such test")
            failed += 1
            continue
        port = getattr(fn, "server_port", 0)
        taken = f"port {port} on 127.0.0.1 is taken by another program (the tests share the machine's network: {network})"
        if port and not port_is_free(port):
            print(f"FAIL {name}: {taken}")
            failed += 1
            continue
        try:
            session = Session(os.path.abspath(a.client), artifacts, port)
        except (OSError, RuntimeError) as e:
            print(f"FAIL {name}: " + (taken if port and not port_is_free(port) else f"the test's world did not start: {e}"))
            failed += 1
            continue
        try:
            fn(session)
            print(f"PASS {name}")
            passed += 1
        except Exception as e:  # a test's failure, or a harness error: both fail the test
            detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
            print(f"FAIL {name}: {detail}")
            failed += 1
        finally:
            session.close()
    print(f"artifacts: {artifacts}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
