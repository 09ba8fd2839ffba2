#!/usr/bin/env python3
"""Tables of peer_bench runs (files written by compare-mutex-designs.sh).

    python3 bench/summarize-peer-runs.py RUN_FILE...

A run file is named <design>-<round>.txt and holds peer_bench's console
output with --benchmark_repetitions and --benchmark_report_aggregates_only,
between a line "uptime before: ..." and a line "uptime after: ...". Prints,
for each design, the medians' x_observe of every call at every thread count
(one figure per run, in run order), the peer's faster time, the render-thread
tail, and the 1-minute load average before and after each run.
"""

import collections
import os
import re
import sys

CALLS = ["LogTimeInBucket", "LogSurfaceInterop", "LogSessionValue"]
ROW = re.compile(r"^BM_(\w+)/real_time/threads:(\d+)_median\s+([\d.]+) (ns|us|ms)\s.*?(?:x_observe=([\d.]+)([kMGmun]?))?\s*$")
TAIL = re.compile(r"^BM_(Tail\w+)/iterations:\d+/real_time_median\s.*$")
COUNTER = re.compile(r"(\w+)=([\d.]+)([kMGmun]?)")
LOAD = re.compile(r"load average: ([\d.]+)")
SCALE = {"ns": 1.0, "us": 1000.0, "ms": 1e6}
# Google Benchmark prints counters with these prefixes.
PREFIX = {"": 1.0, "k": 1e3, "M": 1e6, "G": 1e9, "m": 1e-3, "u": 1e-6, "n": 1e-9}


def read_run(path):
    run = {"calls": {}, "peer": {}, "tail": {}, "load": []}
    with open(path, encoding="utf-8") as text:
        for line in text:
            if line.startswith("uptime"):
                found = LOAD.search(line)
                if found:
                    run["load"].append(float(found.group(1)))
                continue
            row = ROW.match(line)
            if row:
                name, threads, time, unit, ratio, prefix = row.groups()
                threads = int(threads)
                nanoseconds = float(time) * SCALE[unit]
                if name in ("Observe", "ObserveAgain"):
                    best = run["peer"].get(threads)
                    run["peer"][threads] = nanoseconds if best is None else min(best, nanoseconds)
                elif ratio is not None:
                    run["calls"][(name, threads)] = float(ratio) * PREFIX[prefix or ""]
                continue
            tail = TAIL.match(line)
            if tail:
                counters = dict((key, float(value) * PREFIX[prefix]) for key, value, prefix in COUNTER.findall(line))
                run["tail"][tail.group(1)] = counters
    return run


def spread(values, form):
    return ", ".join(form % value for value in values) if values else "-"


def main(paths):
    runs = collections.defaultdict(list)
    for path in sorted(paths, key=lambda p: (os.path.basename(p).rsplit("-", 1)[0],
                                             int(re.sub(r"\D", "", os.path.basename(p).rsplit("-", 1)[1]) or 0))):
        design = os.path.basename(path).rsplit("-", 1)[0]
        runs[design].append(read_run(path))
    for design, design_runs in runs.items():
        print("## %s (%d runs; load before/after: %s)" % (
            design, len(design_runs),
            "; ".join("/".join("%.1f" % load for load in run["load"]) for run in design_runs)))
        threads = sorted({t for run in design_runs for t in run["peer"]})
        print("| call | " + " | ".join("%d thread%s" % (t, "" if t == 1 else "s") for t in threads) + " |")
        print("|---|" + "---|" * len(threads))
        print("| Observe (faster of two), ns | " + " | ".join(
            spread([run["peer"][t] for run in design_runs if t in run["peer"]], "%.1f") for t in threads) + " |")
        for call in CALLS:
            print("| %s | " % call + " | ".join(
                spread([run["calls"][(call, t)] for run in design_runs if (call, t) in run["calls"]], "%.2f x")
                for t in threads) + " |")
        print()
        print("| render thread | p50 us | p99 us | p99.9 us | p99.9 x peer |")
        print("|---|---|---|---|---|")
        for name, label in (("TailObserve", "Observe"), ("TailObserveAgain", "Observe again"),
                            ("TailLogTimeInBucket", "LogTimeInBucket")):
            tails = [run["tail"][name] for run in design_runs if name in run["tail"]]
            print("| %s | %s | %s | %s | %s |" % (
                label, spread([t.get("p50_us", 0) for t in tails], "%.2f"),
                spread([t.get("p99_us", 0) for t in tails], "%.1f"),
                spread([t.get("p999_us", 0) for t in tails], "%.1f"),
                spread([t["p999_x_observe"] for t in tails if "p999_x_observe" in t], "%.3f x")))
        print()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
