#!/usr/bin/env python3
"""Start-up benchmark: process start to the first page load of the client's
main window, beside a bare WebKitGTK program loading the same page. Each round
runs both, taking turns at going first, and the per-round ratio is client /
bare time; it prints both programs' medians and the min / median / max of the
ratios. With --earlier, an earlier build of the client runs in every round
too and gets its own ratios against the same bare runs.

usage: bench.py CLIENT BARE [rounds] [--earlier EARLIER_CLIENT]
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
    args = sys.argv[1:]
    earlier = None
    if "--earlier" in args:
        at = args.index("--earlier")
        earlier = args[at + 1]
        del args[at:at + 2]
    client, bare = args[0], args[1]
    rounds = int(args[2]) if len(args) > 2 else 5
    programs = [("client", client, None), ("bare", bare, lambda url: [url])]
    if earlier:
        programs.insert(1, ("earlier", earlier, None))
    times = {name: [] for name, _, _ in programs}
    for i in range(rounds):
        for name, program, args_for in programs if i % 2 == 0 else reversed(programs):
            times[name].append(one_run(program, args_for))
    for name, _, _ in programs:
        print(f"{name + ':':8} median {statistics.median(times[name]) * 1000:.0f} ms of {rounds} ({ms(times[name])})")
    for name, _, _ in programs[:-1]:
        ratios = [c / b for c, b in zip(times[name], times["bare"])]
        print(f"{name} / bare per round: min {min(ratios):.3f} / median {statistics.median(ratios):.3f} / "
              f"max {max(ratios):.3f}")


if __name__ == "__main__":
    main()
