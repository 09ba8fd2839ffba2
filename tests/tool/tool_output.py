"""No silent success: when standard output cannot be written (a full disk:
/dev/full), every subcommand exits 1 (validate: 2, its unwritable status)
and says what it could not write."""

import os
import shutil

from toolharness import Skip, fail, read


def test_full_device(ctx):
    if not os.path.exists("/dev/full"):
        raise Skip("no /dev/full on this machine")
    script = ctx.path("tests", "tool", "scripts", "numbers.jsonl")
    store = ctx.scratch("store.db")
    ctx.run("run", script, "--store", store).expect(0, "run --store")
    with_store = bool(ctx.run("--help").out.count(b"--store") or b"export" in ctx.run("--help").out)
    golden = ctx.path("tests", "tool", "golden", "numbers.jsonl")
    # A trace with a finding on its second line: validate has a report to write.
    with open(ctx.scratch("finding.jsonl"), "wb") as f:
        f.write(b'{"type":"activity","action":"begin","name":"VX::KernelLoad"}\n'
                b'{"type":"task","executor":"io-bound","arg":500}\n')
    finding = f.name
    ctx.run("validate", finding).expect(1, "validate of a trace with a finding")
    # Pages of this catalogue, so that a stale docs/reference fails only its own test.
    pages = os.path.join(ctx.work, "reference")
    shutil.rmtree(pages, ignore_errors=True)
    ctx.run("catalog", "docs", pages).expect(0, "catalog docs")
    commands = [
        ["run", script],
        ["run", "--format", "text", script],
        ["run", "-"],
        ["demo"],
        ["demo", "--format", "jsonl"],
        ["probe", "--frames", "3"],
        ["--help"],
        ["run", "--help"],
        ["--version"],
        ["validate", finding],
        ["validate", "--format", "json", golden],
        ["validate", "--coverage", golden],
        ["catalog", "show"],
        ["catalog", "diff", ctx.path("catalog", "released", "velmark-catalog-1.0.0.json"),
         ctx.path("catalog", "velmark-catalog.json")],
        ["catalog", "docs", "--check", pages],
    ]
    # What the store's commands say: each names what it could not write (a
    # command that left its output to the exit's flush would say less).
    said = {}
    if with_store:
        said = {("export", store): f"cannot write the export of {store} to standard output: ",
                ("export", store, "--run", "1"): f"cannot write the export of {store} to standard output: ",
                ("runs", store): f"cannot write the runs of {store} to standard output: ",
                ("runs", "--format", "jsonl", store): f"cannot write the runs of {store} to standard output: ",
                ("export", "--format", "otlp", store): f"cannot write the OTLP export of {store} to standard output: ",
                ("export", "--format", "otlp", store, "--run", "1"):
                    f"cannot write the OTLP export of {store} to standard output: ",
                ("check", store): f"cannot write the check of {store} to standard output: ",
                ("report", store): "cannot write the report to standard output: ",
                ("report", "--format", "json", store): "cannot write the report to standard output: ",
                ("report", "--format", "html", store): "cannot write the report to standard output: "}
        commands += [list(args) for args in said]
    for args in commands:
        with open("/dev/full", "wb") as full:
            stdin = open(script, "rb") if args[-1] == "-" else None
            try:
                result = ctx.run(*args, stdout=full, stdin=stdin)
            finally:
                if stdin:
                    stdin.close()
        status = 2 if args[0] == "validate" else 1
        message = said.get(tuple(args), "standard output")
        if result.rc != status or message not in result.err or not result.err.startswith("velmark-host: "):
            fail(f"velmark-host {' '.join(args)} > /dev/full: exit {result.rc}, expected {status} and {message!r}:\n"
                 f"{result.err}")
    # The store still holds the whole run when the trace could not be written.
    with open("/dev/full", "wb") as full:
        result = ctx.run("run", script, "--store", store, stdout=full)
    if result.rc != 1:
        fail(f"run --store > /dev/full: exit {result.rc}")
    second = ctx.run("export", store, "--run", "2").expect(0, "export --run 2").out
    if second != read(ctx.path("tests", "tool", "golden", "numbers.jsonl")):
        fail("the store should hold the run whose trace could not be written")
    listed = ctx.run("runs", "--format", "jsonl", store).expect(0, "runs").out.decode().splitlines()
    if '"exitStatus":1' not in listed[1]:
        fail(f"the run should be recorded with exit status 1: {listed[1]}")
    return f"{len(commands) + 1} commands refused a full device"
