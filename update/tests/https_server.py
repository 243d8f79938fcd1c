#!/usr/bin/env python3
"""Loopback HTTPS server of the update tests.

https_server.py <tls dir> <files dir> <port file> [plain]: serves on
127.0.0.1 at a free port (HTTPS, or HTTP with "plain"), writes the port to
<port file>, and records every request (path and headers in order) for
GET /log."""
import http.server
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse

tls_dir, files_dir, port_file = sys.argv[1:4]
plain = sys.argv[4:5] == ["plain"]
log = []
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=None, length=True):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_GET(self):
        # A request through a proxy names the whole URL ("GET http://host/path"):
        # logged as it came, answered as for its path.
        path = self.path.split("?")[0]
        if path.startswith("http://"):
            path = "/" + path[len("http://"):].partition("/")[2]
        if path != "/log":
            with lock:
                log.append({"path": self.path, "headers": [[k, v] for k, v in self.headers.items()]})
        if path == "/log":
            with lock:
                self.send(200, json.dumps(log).encode())
        elif path.startswith("/status/"):
            self.send(int(path.split("/")[2]))
        elif path.startswith("/files/"):
            name = os.path.basename(path)
            with open(os.path.join(files_dir, name), "rb") as f:
                body = f.read()
            trickle = self.headers.get("X-Test-Trickle")
            if trickle:
                # The header's milliseconds between pieces of 64 KiB: a download that lasts.
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for at in range(0, len(body), 65536):
                    try:
                        self.wfile.write(body[at:at + 65536])
                        self.wfile.flush()
                    except OSError:
                        return
                    time.sleep(int(trickle) / 1000.0)
                return
            self.send(200, body, {"Content-Type": "application/octet-stream"}, length="nolength" not in self.path)
        elif path == "/redirect":
            # /redirect?to=<URL>: a 302 to that URL.
            target = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["to"][0]
            self.send(302, b"", {"Location": target})
        elif path.startswith("/trickle/"):
            # /trickle/<ms>: the whole answer, head included, one byte at a time over <ms> milliseconds.
            raw = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
            step = int(path.split("/")[2]) / 1000.0 / len(raw)
            self.close_connection = True
            for i in range(len(raw)):
                try:
                    self.wfile.write(raw[i:i + 1])
                    self.wfile.flush()
                except OSError:
                    return
                time.sleep(step)
        elif path == "/endless":
            # A body without a length that never ends.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            piece = b"\0" * 65536
            try:
                while True:
                    self.wfile.write(piece)
            except OSError:
                return
        elif path.startswith("/lying/"):
            # /lying/<announced>/<sent>[/chunked]: a Content-Length that is not the body's.
            parts = path.split("/")
            announced, sent = int(parts[2]), int(parts[3])
            chunked = parts[4:5] == ["chunked"]
            self.send_response(200)
            self.send_header("Content-Length", str(announced))
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            body = b"x" * sent
            try:
                self.wfile.write(b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body) if chunked else body)
            except OSError:
                pass
        elif path.startswith("/drip/"):
            # /drip/<ms>: a prompt head announcing a megabyte, then one byte per <ms> milliseconds.
            step = int(path.split("/")[2]) / 1000.0
            self.send_response(200)
            self.send_header("Content-Length", "1048576")
            self.end_headers()
            self.close_connection = True
            try:
                for _ in range(1048576):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(step)
            except OSError:
                return
        elif path == "/notjson":
            self.send(200, b"<html>not json</html>")
        elif path.startswith("/manifest/"):
            # /manifest/<version>/<file>/<signature file>; X-Test-Delay: milliseconds before the answer.
            time.sleep(int(self.headers.get("X-Test-Delay") or 0) / 1000.0)
            _, _, version, name, sig = path.split("/")
            with open(os.path.join(files_dir, sig), "rb") as f:
                import base64
                signature = base64.b64encode(f.read()).decode()
            host = self.headers["Host"]
            body = json.dumps({"version": version, "notes": "from the test server",
                               "pub_date": "2024-05-06T07:08:09Z",
                               "platforms": {"windows-x86_64": {"url": "https://%s/files/%s" % (host, name),
                                                                "signature": signature}}})
            self.send(200, body.encode(), {"Content-Type": "application/json"})
        else:
            self.send(404, b"not found")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if not plain:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(tls_dir, "server.pem"), os.path.join(tls_dir, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
