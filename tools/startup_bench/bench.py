#!/usr/bin/env python3
"""Start-up benchmark: process start to the first page load of the client's
main window, beside a bare WebKitGTK program loading the same page. Runs each
alternately, prints the median of the runs and the ratio.

usage: bench.py CLIENT BARE [runs]
"""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
import harness  # noqa: E402
import netns  # noqa: E402

PAGE = "startup_load.html"


def one_run(program, args_for):
    artifacts = harness.tempfile.mkdtemp(prefix="skelvane-bench-")
    s = harness.Session(program, artifacts)
    try:
        url = s.server.url(PAGE)
        start = time.monotonic()
        if args_for is None:
            s.start_client(live_url=url)
        else:
            s.start_client(args=args_for(url))
        s.report(timeout=60, where=lambda r: r.get("kind") == "loaded")
        return time.monotonic() - start
    finally:
        s.close()
        harness.shutil.rmtree(artifacts, ignore_errors=True)


def main():
    netns.announce("the start-up benchmark", netns.enter_private_network())
    client, bare = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    client_times, bare_times = [], []
    for _ in range(runs):
        client_times.append(one_run(client, None))
        bare_times.append(one_run(bare, lambda url: [url]))
    c, b = statistics.median(client_times), statistics.median(bare_times)
    print(f"client: median {c * 1000:.0f} ms of {runs} ({', '.join(f'{t * 1000:.0f}' for t in client_times)})")
    print(f"bare:   median {b * 1000:.0f} ms of {runs} ({', '.join(f'{t * 1000:.0f}' for t in bare_times)})")
    print(f"ratio client / bare: {c / b:.2f}")


if __name__ == "__main__":
    main()
