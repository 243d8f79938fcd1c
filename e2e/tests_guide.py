"""The studio guide's update steps (docs/updates.md), run as written: its shell
blocks make a key pair, sign a stand-in installer and write the manifest; a
loopback HTTPS server serves them, and the client, holding the guide's public
key, checks, downloads and verifies the update."""
import json
import os
import re
import shutil
import subprocess
import tempfile

from harness import check
from tests_update import UpdateServer, testkey_client

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUIDE = os.path.join(ROOT, "docs", "updates.md")
PASSWORD = "guide-test-password"
PUBLISHED = "https://downloads.example.com/skelvane/"


def guide_blocks():
    with open(GUIDE) as f:
        return re.findall(r"^```sh\n(.*?)^```$", f.read(), re.S | re.M)


def run_block(work, block):
    # Each minisign run asks for the password (twice when it makes the key).
    answers = f"{PASSWORD}\n" * (2 if "minisign -G" in block else 1)
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=work, input=answers, text=True,
                          capture_output=True, timeout=150)
    check(done.returncode == 0, f"a guide step failed ({done.returncode}):\n{block}\n{done.stdout}{done.stderr}")


def run_guide(s, announce=None):
    """The guide's steps in a fresh folder, published on a loopback server (the manifest's version
    changed to `announce` when given, as a tampered endpoint would); the update page's report."""
    client = testkey_client(s)
    blocks = guide_blocks()
    check(len(blocks) == 2, f"the guide has {len(blocks)} shell blocks, the test runs two: key pair, release")
    work = tempfile.mkdtemp(prefix="skelvane-guide-")
    server = UpdateServer(client)
    try:
        installer = "Skelvane_0.9.0_x64-setup.exe"
        data = b"MZ" + os.urandom(200_000)
        with open(os.path.join(work, installer), "wb") as f:
            f.write(data)
        for block in blocks:
            run_block(work, block)
        with open(os.path.join(work, "latest.json")) as f:
            manifest = json.load(f)
        entry = manifest["platforms"]["windows-x86_64-nsis"]
        check(entry["url"] == PUBLISHED + installer, f"manifest url {entry['url']}")
        # Published on the loopback server in place of the guide's example host.
        entry["url"] = f"https://localhost:{server.port}/files/{installer}"
        if announce is not None:
            manifest["version"] = announce
        with open(os.path.join(server.files, "latest.json"), "w") as f:
            json.dump(manifest, f)
        shutil.copy(os.path.join(work, installer), server.files)
        with open(os.path.join(work, "update.pub.base64")) as f:
            pubkey = f.read().strip()

        s.client = client  # the session's clean-up looks for this executable
        s.start_client("update_download.html", env={
            "SKELVANE_TEST_UPDATE_ENDPOINT": f"https://localhost:{server.port}/files/latest.json",
            "SKELVANE_TEST_UPDATER_PUBKEY": pubkey, "SSL_CERT_FILE": server.ca})
        return s.report(timeout=40, where=lambda r: r.get("kind") == "update")
    finally:
        server.close()
        shutil.rmtree(work, ignore_errors=True)


def test_update_made_as_the_guide_says_is_verified(s):
    report = run_guide(s)
    check("error" not in report, f"the check failed: {report}")
    check(report["check"]["version"] == "0.9.0" and report["check"]["body"] == "What is new in 0.9.0.",
          f"check: {report['check']}")
    check("downloadError" not in report and isinstance(report.get("downloaded"), int),
          f"download: {report.get('downloadError')}")
    events = [m.get("message", {}).get("event") for m in report["messages"]]
    check(events[0] == "Started" and events[-2:] == ["Finished", None], f"progress: {events}")
    # Verified again before the start, then refused: the Linux build installs nothing.
    check(report.get("installError", "").startswith("installing an update is supported only in the Windows build"),
          f"install: {report.get('installError')}")


test_update_made_as_the_guide_says_is_verified.server_port = 3000


def test_update_signed_as_the_guide_says_is_refused_as_another_version(s):
    """The guide's 0.9.0 installer, validly signed, served as 0.9.1: the signed version field refuses it."""
    report = run_guide(s, announce="0.9.1")
    check("error" not in report and report["check"]["version"] == "0.9.1", f"the check: {report}")
    check(report.get("downloadError") ==
          "The update was signed for version 0.9.0 but the update endpoint announced version 0.9.1. "
          "The endpoint response may have been tampered with to force installing a different release.",
          f"download: {report.get('downloadError')!r}")
    check("downloaded" not in report and "installError" not in report, f"no installer may be given: {report}")


test_update_signed_as_the_guide_says_is_refused_as_another_version.server_port = 3000
