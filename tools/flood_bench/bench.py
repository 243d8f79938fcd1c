#!/usr/bin/env python3
"""Flood benchmark: one window's page calls while a page of another window floods.

The main window opens the game window, whose page (flood_game.html) makes one
call ("plugin:app|version") every 100 ms and keeps each answer's time; the main
window then goes to an origin no grant names (flood_page.html) and sends bridge
calls with a 4 MiB argument, 8 in flight, for 15 s, by protocol or by posted
message. Printed per transport: how long the game window's calls took during
the flood (slowest, percentiles, per round), beside its calls before the flood
and the flood's own count of calls. With --earlier, an earlier build of the
client runs in the same rounds, taking turns at going first.

Not a test: nothing is asserted, the figures are printed side by side.

usage: bench.py CLIENT [rounds] [--earlier EARLIER_CLIENT] [--seconds S] [--mib M] [--in-flight N]
"""
import importlib.util
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The round-trip benchmark's sessions: page server first, Xvfb, own home.
_spec = importlib.util.spec_from_file_location("roundtrip_bench",
                                               os.path.join(HERE, "..", "roundtrip_bench", "bench.py"))
roundtrip = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(roundtrip)
harness = roundtrip.harness
netns = roundtrip.netns
harness.PAGES = HERE

TRANSPORTS = ("protocol", "message")


def flood(program, transport, seconds, mib, in_flight):
    """The game window's samples before and during the flood, and the flood's report."""
    s = roundtrip.session(program)
    try:
        query = f"?transport={transport}&seconds={seconds}&mib={mib}&inFlight={in_flight}"
        proc = s.start_client(live_url=s.server.url("flood_launcher.html" + query))
        first = s.report(timeout=120, where=lambda r: r.get("kind") in ("game-ready", "bench-error"))
        if first["kind"] != "game-ready" or first.get("answer") != "0.8.3":
            raise SystemExit(f"{program}: the game window does not answer: {first}")
        time.sleep(1.5)  # a few calls before the flood
        s.open_gate("flood-go")
        start = s.report(timeout=120, where=lambda r: r.get("kind") == "flood-start")
        end = s.report(timeout=seconds + 180, where=lambda r: r.get("kind") == "flood-end")
        if proc.poll() is not None:
            raise SystemExit(f"{program}: the client ended during the flood")
        s.open_gate("flood-over")
        samples = s.report(timeout=60, where=lambda r: r.get("kind") == "latency")["samples"]
        failed = [x for x in samples if x["answer"] != "0.8.3"]
        if failed:
            raise SystemExit(f"{program}: a call of the game window failed: {failed[:3]}")
        # A call counts for the flood when it was under way at any time of it.
        during = [x["ms"] for x in samples if x["at"] + x["ms"] >= start["at"] and x["at"] <= end["at"]]
        before = [x["ms"] for x in samples if x["at"] + x["ms"] < start["at"]]
        return {"during": during, "before": before, "calls": end["calls"], "refusals": end["refusals"],
                "seconds": (end["at"] - start["at"]) / 1000}
    finally:
        roundtrip.end(s)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    netns.announce("the flood benchmark", netns.enter_private_network())
    args = sys.argv[1:]
    options = {"--earlier": None, "--seconds": "15", "--mib": "4", "--in-flight": "8"}
    for name in list(options):
        if name in args:
            at = args.index(name)
            options[name] = args[at + 1]
            del args[at:at + 2]
    if not args:
        raise SystemExit(__doc__)
    programs = [("client", os.path.abspath(args[0]))]
    if options["--earlier"]:
        programs.append(("earlier", os.path.abspath(options["--earlier"])))
    rounds = int(args[1]) if len(args) > 1 else 3
    seconds, mib, in_flight = int(options["--seconds"]), int(options["--mib"]), int(options["--in-flight"])
    runs = {(who, t): [] for who, _ in programs for t in TRANSPORTS}
    load = [os.getloadavg()[0]]
    for i in range(rounds):
        order = programs if i % 2 == 0 else programs[::-1]
        for transport in TRANSPORTS:
            for who, program in order:
                runs[(who, transport)].append(flood(program, transport, seconds, mib, in_flight))
    load.append(os.getloadavg()[0])

    print(f"flood: {mib} MiB calls, {in_flight} in flight, {seconds} s, from an unlisted page; "
          f"{rounds} rounds, load {load[0]:.1f} -> {load[1]:.1f}")
    print("the game window's calls (one every 100 ms), ms:")
    for transport in TRANSPORTS:
        print(f"  by {transport}:")
        for who, _ in programs:
            rs = runs[(who, transport)]
            during = [ms for r in rs for ms in r["during"]]
            before = [ms for r in rs for ms in r["before"]]
            per_round = ", ".join(f"{max(r['during']):.0f}" for r in rs)
            print(f"    {who:7} during: {len(during)} calls, median {statistics.median(during):.0f}, "
                  f"p90 {percentile(during, 90):.0f}, p99 {percentile(during, 99):.0f}, "
                  f"slowest {max(during):.0f} (per round: {per_round}); "
                  f"before: median {statistics.median(before):.0f}, slowest {max(before):.0f}; "
                  f"flood calls per s {statistics.median([r['calls'] / r['seconds'] for r in rs]):.1f}")
        if len(programs) > 1:
            ratios = [max(a["during"]) / max(b["during"])
                      for a, b in zip(runs[("client", transport)], runs[("earlier", transport)])]
            print(f"    slowest call, client / earlier, per round: " + ", ".join(f"{x:.2f}" for x in ratios))


if __name__ == "__main__":
    main()
