#!/usr/bin/env python3
"""velmark-host report on a real store: the runs it reports, their facts,
the three formats, the runs shown one by one (--runs), and its exit status
for bad input and failed writes. Then a store of 200 runs of the demo
session: its 80-column text opens with the headline on one screen.

    report_command.py --tool build/default/bin/velmark-host --work DIR --scripts tests/tool/scripts \
        --session examples/session.jsonl
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
from datetime import datetime

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(command, expect=0, env=None):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    check(result.returncode == expect, "%s exited %d, not %d: %s" % (
        " ".join(command), result.returncode, expect, result.stderr.decode(errors="replace").strip()))
    return result


def utc_ms(text):
    since = datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ") - datetime(1970, 1, 1)
    return (since.days * 86400 + since.seconds) * 1000 + since.microseconds // 1000


def headline_first(tool, work, session):
    """On a store of 200 runs of the demo session, written by four writers
    at once, the 80-column text report is at most 300 lines, none wider than
    80, with the share at or above 60 fps and the interop failure share in
    its first 40 lines; its summary fits one 80x24 screen."""
    store = os.path.join(work, "runs-200.db")
    for stale in (store, store + "-wal", store + "-shm"):
        if os.path.exists(stale):
            os.remove(stale)
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(lambda _: run([tool, "run", session, "--store", store]), range(200)))
    text = run([tool, "report", store, "--width", "80"]).stdout.decode()
    lines = text.splitlines()
    check(len(lines) <= 300, "200 runs at 80 columns: %d lines" % len(lines))
    wide = [line for line in lines if len(line) > 80]
    check(not wide, "200 runs at 80 columns: %d lines wider, such as %r" % (len(wide), wide[:1]))
    first = "\n".join(lines[:40])
    check("at or above 60 fps  55,600   86.9% of band counts" in first, "the share at or above 60 fps is not first")
    check("interop failures    200   10.0% of 2,000 outcomes" in first, "the interop failure share is not first")
    summary = lines[:lines.index("Frame blits per fps band") - 1]
    check(lines[0].startswith("Velmark report on ") and summary[2] == "Summary" and len(summary) <= 24,
          "the summary does not open the report on one screen: %d lines" % len(summary))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--scripts", required=True)
    parser.add_argument("--session", required=True)
    options = parser.parse_args()
    tool, work = options.tool, options.work
    os.makedirs(work, exist_ok=True)
    store = os.path.join(work, "command.db")
    for stale in (store, store + "-wal", store + "-shm"):
        if os.path.exists(stale):
            os.remove(stale)
    script = os.path.join(options.scripts, "renderer_stability.jsonl")
    run([tool, "demo", "--store", store])
    run([tool, "probe", "--store", store, "--frames", "50"])
    run([tool, "run", script, "--store", store])
    stored = [json.loads(line) for line in run([tool, "runs", store, "--format", "jsonl"]).stdout.decode().splitlines()]
    ids = [r["run"] for r in stored]

    # JSON: every run with its facts from the runs table, and its figures.
    report = json.loads(run([tool, "report", store, "--format", "json"]).stdout)
    check([r["id"] for r in report["runs"]] == ids, "runs %s, expected %s" % ([r["id"] for r in report["runs"]], ids))
    for reported, facts in zip(report["runs"], stored):
        check(reported["command"] == " ".join(facts["arguments"]), "run %s: command %r" % (facts["run"],
                                                                                           reported["command"]))
        check(reported["script"] == (facts["script"] or ""), "run %s: script %r" % (facts["run"], reported["script"]))
        check(reported["exit_status"] == facts["exitStatus"] == 0, "run %s: exit status" % facts["run"])
        check(reported["started"] == facts["started"], "run %s: start" % facts["run"])
        check(reported["duration_ms"] == utc_ms(facts["ended"]) - utc_ms(facts["started"]),
              "run %s: took %s ms, from %s to %s" % (facts["run"], reported["duration_ms"], facts["started"],
                                                      facts["ended"]))
        check(reported["figures"]["counters"]["lines"] == facts["lines"], "run %s: lines" % facts["run"])
    demo, probe, script_run = report["runs"]
    check(demo["figures"]["blits"]["records"]["total"] == 320, "demo: band counts")
    check(probe["figures"]["blits"]["records"]["flushes"] == 1, "probe: one flush")
    check(probe["figures"]["blits"]["records"]["total"] >= 50, "probe: band counts of 50 blits")
    check(script_run["figures"]["counters"]["driver_reset_events"] >= 1, "script: driver resets")
    check(script_run["figures"]["counters"]["renderer_change_records"] >= 1, "script: renderer changes")
    tables = {t["id"]: t for t in report["tables"]}
    check(any(row["runs"] == [ids[0]] for row in tables["gpu_devices"]["rows"]), "demo: GPU devices")
    check(any(row["values"]["record"] == "NumPhysicalDevices" and ids[1] in row["runs"]
              for row in tables["device_counts"]["rows"]), "probe: its adapter count")
    check(report["all_runs"]["blits"]["records"]["total"] ==
          sum(r["figures"]["blits"]["records"]["total"] for r in report["runs"]), "all runs: band counts")

    # --run chooses runs, in the order given.
    chosen = json.loads(run([tool, "report", store, "--format", "json", "--run", str(ids[2]), "--run",
                             str(ids[0])]).stdout)
    check([r["id"] for r in chosen["runs"]] == [ids[2], ids[0]], "--run order: %s" % [r["id"] for r in chosen["runs"]])
    check(chosen["all_runs"]["blits"]["records"]["total"] == 320, "--run: all runs are the chosen ones")

    # Text and HTML: the same runs; --output writes the file.
    text = run([tool, "report", store, "--run", str(ids[1])]).stdout.decode()
    check("run %d: " % ids[1] in text and "run %d: " % ids[0] not in text, "text: only the chosen run")
    check(all(len(line) <= 100 for line in text.splitlines()), "text: a line wider than 100 columns")

    # The width: --width, else COLUMNS on standard output (not for --output),
    # never below 80.
    def widest(command, columns=None):
        env = dict(os.environ)
        env.pop("COLUMNS", None)
        if columns is not None:
            env["COLUMNS"] = columns
        out = run(command, env=env).stdout.decode()
        return max(len(line) for line in out.splitlines())

    check(widest([tool, "report", store]) == 100, "no width asked: not 100 columns")
    check(widest([tool, "report", store, "--width", "80"], "200") <= 80, "--width 80: a wider line")
    check(widest([tool, "report", store], "80") <= 80, "COLUMNS=80: a wider line")
    check(widest([tool, "report", store], "50") <= 80, "COLUMNS=50 is taken as 80")
    check(widest([tool, "report", store, "--width", "79"]) <= 80, "--width 79 is taken as 80")
    check(widest([tool, "report", store, "--width", "1"]) <= 80, "--width 1 is taken as 80")
    check(100 < widest([tool, "report", store, "--width", "140"]) <= 140, "--width 140: not used")
    check(widest([tool, "report", store], "x") == 100, "COLUMNS that is no number: not ignored")
    for width in ("0", "1001", "x"):
        run([tool, "report", store, "--width", width], expect=2)

    # --runs: the runs named are shown one by one after the rest, in text
    # and on the page; a list that is no list, or names no run of the
    # report, is refused.
    detail = run([tool, "report", store, "--runs", "%d,%d-%d" % (ids[0], ids[2], ids[2])]).stdout.decode()
    check("\nRun %d\n" % ids[0] in detail and "\nRun %d\n" % ids[2] in detail and "\nRun %d\n" % ids[1] not in detail,
          "--runs: not the runs named")
    page = run([tool, "report", store, "--format", "html", "--runs", str(ids[1])]).stdout.decode()
    check('id="run-%d"' % ids[1] in page, "--runs on the page: no section of the run")
    for bad, fragment in (("3,x", "--runs 3,x: "), ("", "--runs : "), ("9-5", "ends before it begins"),
                          ("999", "the report has no run 999"), ("%d" % ids[0], None)):
        result = run([tool, "report", store, "--run", str(ids[1]), "--runs", bad], expect=2)
        message = result.stderr.decode()
        check(fragment is None and "the report has no run %d" % ids[0] in message or
              fragment is not None and fragment in message and message.startswith("velmark-host: "),
              "--runs %r: %r" % (bad, message))
    page = os.path.join(work, "command.html")
    result = run([tool, "report", store, "--format", "html", "--output", page])
    check(result.stdout == b"", "html with --output: something on standard output")
    with open(page, "rb") as f:
        check(f.read().startswith(b"<!DOCTYPE html>"), "html: not a page")

    # Bad input: exit 2 with a message naming the fault; a failed write: 1.
    missing = run([tool, "report", store, "--run", "999"], expect=2)
    check(b"has no run 999" in missing.stderr, "unknown run: %s" % missing.stderr)
    foreign = os.path.join(work, "foreign.txt")
    with open(foreign, "w") as f:
        f.write("not a database\n")
    run([tool, "report", foreign], expect=2)
    run([tool, "report", store, "--format", "pdf"], expect=2)
    if os.path.exists("/dev/full"):
        full = run([tool, "report", store, "--output", "/dev/full"], expect=1)
        check(b"/dev/full" in full.stderr, "a failed write names the file: %s" % full.stderr)
        with open("/dev/full", "wb") as out:
            result = subprocess.run([tool, "report", store], stdout=out, stderr=subprocess.PIPE)
        check(result.returncode == 1 and b"standard output" in result.stderr,
              "a failed write to standard output: %d %s" % (result.returncode, result.stderr))

    headline_first(tool, work, options.session)
    if failures:
        sys.exit("FAILED:\n  " + "\n  ".join(failures))


if __name__ == "__main__":
    main()
