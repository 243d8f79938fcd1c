"""End-to-end tests of what a hostile network asks of the user: a certificate that does not verify and a
server asking for a user name and password. The client refuses both without a dialog and stays alive."""
import http.server
import os
import queue
import socket
import ssl
import subprocess
import tempfile
import threading

from harness import Failure, check


class TlsServer:
    """A loopback HTTPS server with a self-signed certificate; records how each connection ended:
    ("request", first line) when the client went on, ("refused", reason) when it ended the handshake."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="skelvane-tls-")
        key, cert = os.path.join(self.folder, "key.pem"), os.path.join(self.folder, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.outcomes = queue.Queue()
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.5)
        self.port = self.sock.getsockname()[1]
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            conn.settimeout(10)
            try:
                with self.context.wrap_socket(conn, server_side=True) as tls:
                    line = tls.recv(4096).split(b"\r\n", 1)[0].decode("latin-1")
                    self.outcomes.put(("request", line))
                    body = b"<!doctype html><title>impostor</title>"
                    tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                                b"Connection: close\r\n\r\n%s" % (len(body), body))
            except ssl.SSLError as e:
                self.outcomes.put(("refused", e.reason or str(e)))
            except OSError as e:
                self.outcomes.put(("refused", str(e)))
            finally:
                conn.close()

    def url(self, path="/"):
        return f"https://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        self.sock.close()


class CredentialServer:
    """A loopback HTTP server whose page fetches /secret, which asks for Basic credentials with a
    text of its own. The page posts how its fetch ended to /done; credentials sent are recorded."""

    PAGE = (b"<!doctype html><title>launcher</title><script>"
            b"const done = text => fetch('/done', {method: 'POST', body: text});"
            b"fetch('/secret').then(r => done('status ' + r.status), e => done('error ' + e));</script>")

    def __init__(self):
        self.seen = queue.Queue()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.headers.get("Authorization"):
                    server.seen.put(("credentials", self.headers.get("Authorization")))
                if self.path == "/secret":
                    self.send_response(401)
                    self.send_header("WWW-Authenticate", 'Basic realm="Type your game password here"')
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(server.PAGE)))
                self.end_headers()
                self.wfile.write(server.PAGE)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8", "replace")
                if self.path == "/done":
                    server.seen.put(("done", body))
                self.send_response(204)
                self.end_headers()

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def test_a_certificate_that_does_not_verify_fails_the_load(s):
    """The launcher's server shows a self-signed certificate: the client ends the handshake and
    sends no request, so no impostor page runs under the address."""
    server = TlsServer()
    try:
        proc = s.start_client(live_url=server.url("/launcher"))
        try:
            kind, detail = server.outcomes.get(timeout=60)
        except queue.Empty:
            raise Failure("the client never reached the TLS server")
        check(kind == "refused", f"the client went on past the certificate: {detail}")
        # A second try (a reload, a retry of the load) would show up as another connection.
        try:
            while True:
                kind, detail = server.outcomes.get(timeout=3)
                check(kind == "refused", f"the client went on past the certificate later: {detail}")
        except queue.Empty:
            pass
        check(proc.poll() is None, "the client is gone")
    finally:
        server.stop()


def test_a_credential_prompt_is_refused_without_a_dialog(s):
    """The page's fetch meets a server asking for Basic credentials with a text of its own: the
    request is cancelled at once and the fetch ends (left alone, WebKitGTK shows its credential
    dialog over the page and the fetch waits for the user); no credentials are ever sent."""
    server = CredentialServer()
    try:
        proc = s.start_client(live_url=server.url("/launcher"))
        try:
            kind, detail = server.seen.get(timeout=60)
        except queue.Empty:
            raise Failure("the fetch never ended: it waits for someone to answer a prompt")
        check(kind == "done", f"credentials were sent: {detail}")
        check(proc.poll() is None, "the client is gone")
    finally:
        server.stop()
