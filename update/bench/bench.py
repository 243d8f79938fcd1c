#!/usr/bin/env python3
"""Download-and-verify benchmark of the updater over loopback HTTPS.

A 64 MiB installer signed with a throw-away minisign key is served by the
update tests' HTTPS server (update/tests/https_server.py, a CA made for the
run). Each run is a whole process: update_download_run (the updater's own
download and signature check), then curl(1) fetching the same URL to
/dev/null. Wall time and the process's peak resident memory come from the
operating system (wait4). Runs alternate; medians are printed. The runner
also times download_update and a second signature check inside the process;
the second check is left out of its whole-run time.

usage: bench.py RUNNER [runs] [MiB]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")
HOST = "updates.skelvane.test"
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
import netns  # noqa: E402


def run_measured(cmd):
    """(seconds, peak RSS in MiB, stdout) of one whole process, from wait4 of the child itself."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = proc.stdout.read()
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    proc.returncode = code  # reaped here, not by subprocess
    if code != 0:
        raise SystemExit(f"{cmd[0]} failed ({code}): {err.decode(errors='replace')}")
    return elapsed, usage.ru_maxrss / 1024.0, out.decode()


def main():
    netns.announce("the update benchmark", netns.enter_private_network())
    runner = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    size = mib << 20
    work = tempfile.mkdtemp(prefix="skelvane-update-bench-")
    server = None
    try:
        files = os.path.join(work, "files")
        os.makedirs(files)
        subprocess.run(["bash", os.path.join(TESTS, "make_tls.sh"), work], check=True)
        with open(os.path.join(files, "big.bin"), "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(1 << 20))
        subprocess.run(["minisign", "-G", "-W", "-p", "k.pub", "-s", "k.key"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", "k.key", "-m", "files/big.bin", "-x", "big.minisig",
                        "-t", "version:0.9.0"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        port_file = os.path.join(work, "port")
        server = subprocess.Popen([sys.executable, os.path.join(TESTS, "https_server.py"), work, files, port_file],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not os.path.exists(port_file):
            if server.poll() is not None:
                raise SystemExit("the HTTPS server did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            port = int(f.read())
        url = f"https://{HOST}:{port}/files/big.bin"
        resolve = f"{HOST}:{port}:127.0.0.1"
        ca = os.path.join(work, "ca.pem")
        updater_cmd = [runner, url, os.path.join(work, "k.pub"), os.path.join(work, "big.minisig"), ca, resolve]
        curl_cmd = ["curl", "-sSf", "--cacert", ca, "--resolve", resolve, "-o", "/dev/null", url]

        run_measured(updater_cmd)  # warm-up: page cache, server start
        run_measured(curl_cmd)
        updater, curl, updater_rss, curl_rss, inner_ms, verify_ms = [], [], [], [], [], []

        def run_updater():
            t, rss, out = run_measured(updater_cmd)
            got, inner, verify = out.split()
            if int(got) != size:
                raise SystemExit(f"the updater got {got} bytes, expected {size}")
            # The runner checks the signature a second time to time it alone; not part of the run.
            updater.append(t - float(verify) / 1000)
            inner_ms.append(float(inner))
            updater_rss.append(rss)
            verify_ms.append(float(verify))

        def run_curl():
            t, rss, _ = run_measured(curl_cmd)
            curl.append(t)
            curl_rss.append(rss)

        # Rounds alternate which of the two goes first.
        for i in range(runs):
            for step in ((run_updater, run_curl) if i % 2 == 0 else (run_curl, run_updater)):
                step()

        def line(name, times, rss):
            med = statistics.median(times)
            return (f"{name:<8} median {med * 1000:7.0f} ms  {mib / med:7.1f} MiB/s  "
                    f"peak RSS {max(rss):6.1f} MiB  (runs: {', '.join(f'{x * 1000:.0f}' for x in times)} ms)")

        def spread(values):
            return f"min {min(values):.2f} / median {statistics.median(values):.2f} / max {max(values):.2f}"
        print(f"file: {mib} MiB ({size} bytes), {runs} rounds, loopback HTTPS")
        print(line("updater", updater, updater_rss))
        print(line("curl", curl, curl_rss))
        print(f"updater / curl time, per round: {spread([u / c for u, c in zip(updater, curl)])}")
        # The client downloads from a running process: the same without the runner's own start-up.
        print(f"download_update / curl time, per round: {spread([i / 1000 / c for i, c in zip(inner_ms, curl)])}")
        print(f"updater peak RSS - file size: {max(updater_rss) - mib:.1f} MiB (limit 20)")
        inner = statistics.median(inner_ms) / 1000
        print(f"updater download_update alone (in the process): median {inner * 1000:.0f} ms, {mib / inner:.1f} MiB/s")
        print(f"signature check alone (in the updater process): median {statistics.median(verify_ms):.0f} ms")
    finally:
        if server and server.poll() is None:
            server.terminate()
            server.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
