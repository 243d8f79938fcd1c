#!/usr/bin/env python3
"""Start-up benchmark: process start to the first page load of the client's
main window, beside a bare WebKitGTK program loading the same page. Each round
runs both, taking turns at going first, and the per-round ratio is client /
bare time; it prints both programs' medians and the min / median / max of the
ratios.

usage: bench.py CLIENT BARE [rounds]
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


def ms(times):
    return ", ".join(f"{t * 1000:.0f}" for t in times)


def main():
    netns.announce("the start-up benchmark", netns.enter_private_network())
    client, bare = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    client_times, bare_times, ratios = [], [], []
    for i in range(rounds):
        if i % 2 == 0:
            c = one_run(client, None)
            b = one_run(bare, lambda url: [url])
        else:
            b = one_run(bare, lambda url: [url])
            c = one_run(client, None)
        client_times.append(c)
        bare_times.append(b)
        ratios.append(c / b)
    print(f"client: median {statistics.median(client_times) * 1000:.0f} ms of {rounds} ({ms(client_times)})")
    print(f"bare:   median {statistics.median(bare_times) * 1000:.0f} ms of {rounds} ({ms(bare_times)})")
    print(f"client / bare per round: min {min(ratios):.3f} / median {statistics.median(ratios):.3f} / "
          f"max {max(ratios):.3f}")


if __name__ == "__main__":
    main()
