"""Signed self-update from a page: check, download with progress messages and
the verified installer's id, against a loopback HTTPS manifest server whose
certificate authority only the client of this test trusts. The client is the
test build with a key pair made in the build tree (e2e/make_update_key.sh)."""
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

from harness import Failure, check

HERE = os.path.dirname(os.path.abspath(__file__))
UPDATE_TESTS = os.path.join(HERE, "..", "update", "tests")
INSTALLER_SIZE = 3 * 1024 * 1024 + 17  # several pieces on the wire


def testkey_client(s):
    """The update test's client, built beside the client (build/<kind>/e2e/)."""
    path = os.path.realpath(os.path.join(os.path.dirname(s.client), "..", "e2e", "skelvane_testkey"))
    check(os.access(path, os.X_OK), f"no update test client at {path}: build the skelvane_testkey target")
    return path


class UpdateServer:
    """update/tests/https_server.py with a fresh CA, serving an installer signed with the build's test key."""

    def __init__(self, client):
        self.dir = tempfile.mkdtemp(prefix="skelvane-e2e-update-")
        self.files = os.path.join(self.dir, "files")
        os.makedirs(self.files)
        subprocess.run(["bash", os.path.join(UPDATE_TESTS, "make_tls.sh"), self.dir], check=True, timeout=60)
        key = os.path.join(os.path.dirname(client), "update-testkey", "test.key")
        check(os.path.exists(key), f"no test secret key at {key}")
        self.installer = b"MZ" + os.urandom(INSTALLER_SIZE - 2)
        self._write("installer.exe", self.installer)
        self._write("tampered.exe", self.installer[:-1] + bytes([self.installer[-1] ^ 1]))
        self._sign(key, "installer.exe", "timestamp:1700000000\tversion:0.9.0")
        # The signature of the genuine bytes, served beside the tampered ones.
        shutil.copy(os.path.join(self.files, "installer.exe.minisig"), os.path.join(self.files, "tampered.exe.minisig"))
        port_file = os.path.join(self.dir, "port")
        self.proc = subprocess.Popen([sys.executable, os.path.join(UPDATE_TESTS, "https_server.py"), self.dir,
                                      self.files, port_file], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not os.path.exists(port_file):
            if time.time() > deadline or self.proc.poll() is not None:
                self.close()
                raise Failure("the update server did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())
        self.ca = os.path.join(self.dir, "ca.pem")

    def _write(self, name, data):
        with open(os.path.join(self.files, name), "wb") as f:
            f.write(data)

    def _sign(self, key, name, comment):
        path = os.path.join(self.files, name)
        subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + ".minisig", "-t", comment],
                       check=True, stdout=subprocess.DEVNULL, timeout=60)

    def endpoint(self, file):
        # A host name, not an address: the certificate names localhost.
        return f"https://localhost:{self.port}/manifest/0.9.0/{file}/{file}.minisig"

    def log(self):
        context = ssl.create_default_context(cafile=self.ca)
        with urllib.request.urlopen(f"https://localhost:{self.port}/log", context=context, timeout=10) as r:
            return json.load(r)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


def run_update_page(s, file):
    client = testkey_client(s)
    server = UpdateServer(client)
    try:
        s.client = client  # the session's clean-up looks for this executable
        s.start_client("update_download.html", env={"SKELVANE_TEST_UPDATE_ENDPOINT": server.endpoint(file),
                                                   "SSL_CERT_FILE": server.ca})
        report = s.report(timeout=40, where=lambda r: r.get("kind") == "update")
        return report, server.log()
    finally:
        server.close()


def header(request, name):
    return [v for k, v in request["headers"] if k.lower() == name.lower()]


def test_update_check_and_download_give_the_verified_installer(s):
    report, log = run_update_page(s, "installer.exe")
    check("error" not in report, f"the check failed: {report}")
    c = report["check"]
    check(c and list(c) == ["rid", "currentVersion", "version", "date", "body", "rawJson"], f"check reply: {c}")
    check((c["currentVersion"], c["version"], c["date"], c["body"]) ==
          ("0.8.3", "0.9.0", "2024-05-06T07:08:09Z", "from the test server"), f"check reply: {c}")
    check(isinstance(c["rid"], int) and c["rawJson"]["platforms"]["windows-x86_64"]["url"].endswith("/files/installer.exe"),
          f"check reply: {c}")
    check("downloadError" not in report, f"the download failed: {report.get('downloadError')}")
    check(isinstance(report.get("downloaded"), int) and report["downloaded"] != c["rid"],
          f"download answer: {report.get('downloaded')!r}")

    # Started, Progress for every piece, Finished, then the channel's end; indexes in order.
    messages = report["messages"]
    check(messages and messages[-1] == {"end": True, "index": len(messages) - 1}, f"channel end: {messages[-1:]}")
    body = messages[:-1]
    check([m["index"] for m in body] == list(range(len(body))), f"indexes: {[m['index'] for m in body]}")
    events = [m["message"] for m in body]
    check(events[0] == {"event": "Started", "data": {"contentLength": INSTALLER_SIZE}}, f"first: {events[0]}")
    check(events[-1] == {"event": "Finished"}, f"last: {events[-1]}")
    progress = events[1:-1]
    check(len(progress) > 1 and all(e["event"] == "Progress" and list(e) == ["event", "data"] for e in progress),
          f"progress messages: {progress[:3]}")
    check(sum(e["data"]["chunkLength"] for e in progress) == INSTALLER_SIZE, "the pieces do not add up to the file")

    # The install is Windows-only: a clear refusal after the second check of the bytes.
    check(report.get("installError") ==
          "installing an update is supported only in the Windows build; the verified installer was not started",
          f"install: {report.get('installError')!r} {report.get('installed')}")

    requests = [r for r in log if not r["path"].startswith("/log")]
    check([r["path"].split("/")[1] for r in requests] == ["manifest", "files"], f"requests: {requests}")
    check([header(r, "Accept") for r in requests] == [["application/json"], ["application/octet-stream"]],
          f"Accept headers: {[header(r, 'Accept') for r in requests]}")
    check(all(header(r, "User-Agent") == ["skelvane-updater/0.8.3"] for r in requests), "user agent")


test_update_check_and_download_give_the_verified_installer.server_port = 3000


def test_update_download_of_tampered_bytes_is_refused(s):
    report, _ = run_update_page(s, "tampered.exe")
    check(report.get("check") and report["check"]["version"] == "0.9.0", f"check: {report}")
    check(report.get("downloadError") == "The signature verification failed", f"download: {report}")
    check("downloaded" not in report and "installError" not in report, f"no id may be given: {report}")
    # The page saw the whole transfer before the check refused it.
    events = [m.get("message", {}).get("event") for m in report["messages"]]
    check(events[0] == "Started" and events[-2:] == ["Finished", None], f"events: {events}")


test_update_download_of_tampered_bytes_is_refused.server_port = 3000
