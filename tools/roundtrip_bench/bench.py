#!/usr/bin/env python3
"""Round-trip and memory benchmark of the Linux client against bare WebKitGTK.

Round trips: roundtrip.html makes page calls one at a time and with 32 in
flight, in the client through its page bridge ("plugin:app|version" on the
ipc protocol: key check, admission, routing, reply) and in the bare echo
program straight to its ipc scheme with the same request; roundtrip_message
does the same by posted message (the bridge's fall-back, replies by script). Memory: after the
load of a blank page, the sum of RSS and of PSS of the program and every
process below it (the web engine's helpers), client beside the bare web view
of the start-up benchmark. CPU per call: user and system time of the program
(ui), its web and network processes, and of the ui and web main threads
alone, read between the timed phases. Runs the programs alternately under
Xvfb, each in its own session, taking turns at going first, and prints medians
and ratios. With --earlier, an earlier build of the client runs in every round
too, with its own ratios against the same bare runs and the per-round ratio
client / earlier.

usage: bench.py CLIENT BARE_ECHO BARE_WEBVIEW [rounds] [--earlier EARLIER_CLIENT]
"""
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
import harness  # noqa: E402
import netns  # noqa: E402

# The page server serves this folder; the client admits the calls of
# http://localhost:3000 only.
harness.PAGES = HERE
PORT = 3000


class BenchSession(harness.Session):
    """A harness session whose page server binds first: when another test took
    the port meanwhile, nothing else has been started yet."""

    def __init__(self, client, artifacts, port):
        self.server = harness.PageServer(port)
        self.client = client
        self.artifacts = artifacts
        self.home = harness.tempfile.mkdtemp(prefix="skelvane-bench-home-")
        self.procs = []
        try:
            self.xvfb = harness.Xvfb()
        except Exception:
            self.server.stop()
            raise


def session(program):
    artifacts = harness.tempfile.mkdtemp(prefix="skelvane-bench-")
    deadline = time.time() + 120
    while True:
        try:
            s = BenchSession(program, artifacts, PORT)
            break
        except OSError:
            if time.time() > deadline:
                raise SystemExit(f"port {PORT} stays taken")
            time.sleep(0.5)
    s.bench_artifacts = artifacts
    return s


def end(s):
    s.close()
    harness.shutil.rmtree(s.bench_artifacts, ignore_errors=True)


def start(s, page, is_client):
    url = s.server.url(page)
    return s.start_client(live_url=url) if is_client else s.start_client(args=[url])


PAGES = {"protocol": "roundtrip.html", "message": "roundtrip_message.html"}


def roundtrip(program, is_client, transport):
    """The page's report, with the CPU seconds each kind of process spent in
    each timed phase (cpu: {phase: {kind: seconds}})."""
    s = session(program)
    try:
        proc = start(s, PAGES[transport], is_client)
        marks = {}
        while True:
            r = s.report(timeout=120, where=lambda r: r.get("kind") in ("phase", "roundtrip"))
            now = cpu_seconds(proc.pid)
            if r["kind"] == "roundtrip":
                break
            marks[r["name"]] = now
            s.open_gate(r["name"])
        if "error" in r:
            raise SystemExit(f"{program}: {r['error']}")
        ends = {"sequential": marks.get("parallel"), "parallel": now}
        r["cpu"] = {p: {k: ends[p].get(k, 0.0) - marks[p].get(k, 0.0) for k in ends[p]}
                    for p in ("sequential", "parallel") if p in marks and ends[p]}
        return r
    finally:
        end(s)


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


TICKS = os.sysconf("SC_CLK_TCK")


def process_kind(pid, root):
    if pid == root:
        return "ui"
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
    except OSError:
        return "other"
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(name, "other")


def stat_seconds(path):
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def cpu_seconds(root):
    """User and system CPU seconds of root and every process below it, summed
    by kind: ui (the program), web, network, other; and of each kind's main
    threads alone (kind + " main"), where the engine runs scripts and the
    program answers calls: the busiest thread sets the pace of calls in
    flight."""
    out = {}
    for pid in descendants(root):
        try:
            whole = stat_seconds(f"/proc/{pid}/stat")
            main = stat_seconds(f"/proc/{pid}/task/{pid}/stat")
        except (OSError, IndexError, ValueError):
            continue
        kind = process_kind(pid, root)
        out[kind] = out.get(kind, 0.0) + whole
        out[kind + " main"] = out.get(kind + " main", 0.0) + main
    return out


def memory_kib(root):
    """(RSS, PSS, process names) summed over root and its descendants."""
    rss = pss = 0
    names = []
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
            with open(f"/proc/{pid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            continue
    return rss, pss, sorted(names)


def memory(program, is_client, settle=3.0):
    s = session(program)
    try:
        proc = start(s, "loaded.html", is_client)
        s.report(timeout=60, where=lambda r: r.get("kind") == "loaded")
        time.sleep(settle)
        return memory_kib(proc.pid)
    finally:
        end(s)


def median_of(values):
    return statistics.median(values)


def spread(values):
    values = sorted(values)
    return f"min {values[0]:.2f} / median {median_of(values):.2f} / max {values[-1]:.2f}"


def main():
    netns.announce("the round-trip benchmark", netns.enter_private_network())
    args = sys.argv[1:]
    earlier = None
    if "--earlier" in args:
        at = args.index("--earlier")
        earlier = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if len(args) < 3:
        raise SystemExit(__doc__)
    client, echo, bare = (os.path.abspath(p) for p in args[:3])
    rounds = int(args[3]) if len(args) > 3 else 3
    # (name, program making the calls, program whose memory is read, is a client)
    programs = [("client", client, client, True), ("bare", echo, bare, False)]
    if earlier:
        programs.insert(1, ("earlier", earlier, earlier, True))
    names = [p[0] for p in programs]
    runs = {(who, transport): [] for who in names for transport in PAGES}
    mem = {who: [] for who in names}
    for i in range(rounds):
        # The machine's load moves within a round: no program always goes first.
        order = programs if i % 2 == 0 else programs[::-1]
        for transport in PAGES:
            for who, calls, _, is_client in order:
                runs[(who, transport)].append(roundtrip(calls, is_client, transport))
        for who, _, loaded, is_client in order:
            mem[who].append(memory(loaded, is_client))

    pairs = [("client", "bare")] + ([("earlier", "bare"), ("client", "earlier")] if earlier else [])
    for transport in PAGES:
        print(f"round trips by {transport} ({rounds} runs each, median; calls per second):")
        seq, par = {}, {}
        for who in names:
            rs = runs[(who, transport)]
            seq[who] = median_of([r["sequentialPerSecond"] for r in rs])
            par[who] = median_of([r["parallelPerSecond"] for r in rs])
            each = ", ".join("%.0f/%.0f" % (r["sequentialPerSecond"], r["parallelPerSecond"]) for r in rs)
            print(f"  {who:6} sequential {seq[who]:8.0f}   32 in flight {par[who]:8.0f}   (runs: {each})")
        for a, b in pairs:
            print(f"  ratio {a} / {b}: sequential {seq[a] / seq[b]:.2f}, 32 in flight {par[a] / par[b]:.2f}")
        # Each round's run against the run of the other program in that round.
        for mode in ("sequential", "parallel"):
            key = mode + "PerSecond"
            for a, b in pairs:
                ratios = [x[key] / y[key] for x, y in zip(runs[(a, transport)], runs[(b, transport)])]
                named = f" {a} / {b}" if earlier else ""
                print(f"  per-round ratio{named}, {'one at a time' if mode == 'sequential' else '32 in flight'}: "
                      + spread(ratios))
        print("  per call one at a time: " + ", ".join(f"{who} {1e6 / seq[who]:.0f} us" for who in names))
        for mode, label in (("sequential", "one at a time"), ("parallel", "32 in flight")):
            parts = []
            for who in names:
                rs = [r for r in runs[(who, transport)] if mode in r.get("cpu", {})]
                if not rs:
                    continue
                calls = rs[0][mode + "Calls"]
                kinds = sorted({k for r in rs for k in r["cpu"][mode] if not k.endswith(" main")})
                kinds += [k + " main" for k in ("ui", "web") if k in kinds]
                each = {k: median_of([r["cpu"][mode].get(k, 0.0) for r in rs]) * 1e6 / calls for k in kinds}
                total = median_of([sum(v for k, v in r["cpu"][mode].items() if not k.endswith(" main"))
                                   for r in rs]) * 1e6 / calls
                parts.append(f"{who} {total:.0f} (" + ", ".join(f"{k} {v:.0f}" for k, v in each.items()) + ")")
            print(f"  CPU per call, {label} (us, median): " + "; ".join(parts))

    print(f"memory after load ({rounds} runs each, median; MiB):")
    for k in names:
        rss = median_of([m[0] for m in mem[k]]) / 1024
        pss = median_of([m[1] for m in mem[k]]) / 1024
        print(f"  {k:6} RSS {rss:7.1f}   PSS {pss:7.1f}   processes: {', '.join(mem[k][-1][2])}")
    brss = median_of([m[0] for m in mem["bare"]])
    bpss = median_of([m[1] for m in mem["bare"]])
    for who in names[:-1]:
        crss = median_of([m[0] for m in mem[who]])
        cpss = median_of([m[1] for m in mem[who]])
        print(f"  {who} - bare: RSS {(crss - brss) / 1024:+.1f} MiB ({crss / brss:.2f}x), "
              f"PSS {(cpss - bpss) / 1024:+.1f} MiB ({cpss / bpss:.2f}x)")


if __name__ == "__main__":
    main()
