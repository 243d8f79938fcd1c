#!/usr/bin/env python3
"""Download-and-verify benchmark of the updater over loopback HTTPS.

A 64 MiB installer signed with a throw-away minisign key is served over
loopback HTTPS by `openssl s_server -HTTP` (a CA made for the run): a server
in C, so the clients are measured and not the server's pace. Each round runs
update_download_run (the updater's own download and signature check, one
whole process) and curl(1) fetching the same URL from the same server in the
same way, to /dev/null; rounds take turns at going first.

The goal's measure is download_update inside the process (the client
downloads from a running process) against curl's own time for the transfer
(curl -w time_total: from the start of the connection to the last byte;
neither includes its program's start-up). Beside it: the whole processes'
times, their CPU times (on a machine whose cores are all busy, the time a
second thread saves turns into CPU time the process must get), curl keeping
the bytes (-o a file) as a second peer, and the updater's peak resident
memory (wait4) above the file's size.

usage: bench.py RUNNER [rounds] [MiB]
"""
import os
import shutil
import socket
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
    """(seconds, CPU seconds, peak RSS in MiB, stdout) of one whole process, from wait4 of the child itself."""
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
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0, out.decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, server):
    for _ in range(200):
        if server.poll() is not None:
            raise SystemExit("the HTTPS server did not start")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("the HTTPS server did not start")


def main():
    netns.announce("the update benchmark", netns.enter_private_network())
    runner = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    size = mib << 20
    work = tempfile.mkdtemp(prefix="skelvane-update-bench-")
    server = None
    try:
        subprocess.run(["bash", os.path.join(TESTS, "make_tls.sh"), work], check=True)
        body = os.path.join(work, "big.bin")
        with open(body, "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(1 << 20))
        # s_server -HTTP sends the named file as it stands, head included.
        with open(os.path.join(work, "big.http"), "wb") as out, open(body, "rb") as f:
            out.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      b"Content-Length: %d\r\nConnection: close\r\n\r\n" % size)
            shutil.copyfileobj(f, out)
        subprocess.run(["minisign", "-G", "-W", "-p", "k.pub", "-s", "k.key"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", "k.key", "-m", "big.bin", "-x", "big.minisig",
                        "-t", "version:0.9.0"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        os.remove(body)
        port = free_port()
        server = subprocess.Popen(["openssl", "s_server", "-quiet", "-HTTP", "-http_server_binmode",
                                   "-accept", f"127.0.0.1:{port}", "-cert", "server.pem", "-key", "server.key"],
                                  cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        wait_for_port(port, server)
        url = f"https://{HOST}:{port}/big.http"
        resolve = f"{HOST}:{port}:127.0.0.1"
        ca = os.path.join(work, "ca.pem")
        updater_cmd = [runner, url, os.path.join(work, "k.pub"), os.path.join(work, "big.minisig"), ca, resolve]
        curl_base = ["curl", "-sSf", "--cacert", ca, "--resolve", resolve, "-w", "%{time_total}"]
        curl_cmd = curl_base + ["-o", "/dev/null", url]
        curl_file_cmd = curl_base + ["-o", os.path.join(work, "copy.bin"), url]

        run_measured(updater_cmd)  # warm-up: page cache, server start
        run_measured(curl_cmd)
        m = {k: [] for k in ("updater", "updater_cpu", "updater_rss", "inner", "inner_cpu", "verify",
                             "curl", "curl_cpu", "curl_own", "curl_rss", "curl_file_own")}

        def run_updater():
            t, cpu, rss, out = run_measured(updater_cmd)
            got, inner, verify, inner_cpu = out.split()
            if int(got) != size:
                raise SystemExit(f"the updater got {got} bytes, expected {size}")
            # The runner checks the signature a second time to time it alone; not part of the run.
            m["updater"].append(t - float(verify) / 1000)
            m["updater_cpu"].append(cpu - float(verify) / 1000)
            m["updater_rss"].append(rss)
            m["inner"].append(float(inner) / 1000)
            m["inner_cpu"].append(float(inner_cpu) / 1000)
            m["verify"].append(float(verify))

        def run_curl():
            t, cpu, rss, out = run_measured(curl_cmd)
            m["curl"].append(t)
            m["curl_cpu"].append(cpu)
            m["curl_own"].append(float(out))
            m["curl_rss"].append(rss)

        def run_curl_file():
            _, _, _, out = run_measured(curl_file_cmd)
            m["curl_file_own"].append(float(out))

        load_before = os.getloadavg()[0]
        steps = (run_updater, run_curl, run_curl_file)
        for i in range(rounds):
            for step in (steps if i % 2 == 0 else steps[::-1]):
                step()

        def ms(values):
            return f"{statistics.median(values) * 1000:5.0f} ms"

        def spread(a, b):
            r = [x / y for x, y in zip(a, b)]
            return f"min {min(r):.2f} / median {statistics.median(r):.2f} / max {max(r):.2f}"

        print(f"file: {mib} MiB ({size} bytes), {rounds} rounds, loopback HTTPS (openssl s_server), "
              f"load average {load_before:.1f} before, {os.getloadavg()[0]:.1f} after")
        print(f"download_update in the process {ms(m['inner'])}, curl's own time {ms(m['curl_own'])}, "
              f"curl -o file {ms(m['curl_file_own'])}")
        print(f"download_update / curl's own time, per round: {spread(m['inner'], m['curl_own'])}")
        print(f"download_update / curl -o file's own time, per round: {spread(m['inner'], m['curl_file_own'])}")
        print(f"updater process {ms(m['updater'])} / curl process {ms(m['curl'])}, per round: "
              f"{spread(m['updater'], m['curl'])}")
        print(f"CPU time, updater process {ms(m['updater_cpu'])} / curl process {ms(m['curl_cpu'])}, per round: "
              f"{spread(m['updater_cpu'], m['curl_cpu'])}")
        print(f"updater peak RSS - file size: {max(m['updater_rss']) - mib:.1f} MiB (limit 20); "
              f"curl peak RSS {max(m['curl_rss']):.1f} MiB")
        print(f"signature check alone (in the updater process): median {statistics.median(m['verify']):.0f} ms")
    finally:
        if server and server.poll() is None:
            server.terminate()
            server.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
