"""Command-line conventions: versions, the subcommands named in errors, every
message prefixed, help that lists what the build has, text that fits its
width."""

import json
import os
import re
import sqlite3

from toolharness import fail

# arguments, fragment of the message (exit 2 each)
BAD_COMMAND_LINES = [
    (["bogus"], 'unknown subcommand "bogus" (the subcommands: run, demo, probe'),
    ([], "A subcommand is required"),
    (["run"], "SCRIPT is required"),
    (["run", "x.jsonl", "--format", "html"], "--format"),
    (["run", "x.jsonl", "--max-line-bytes", "0"], "--max-line-bytes"),
    (["run", "x.jsonl", "--width", "10"], "--width"),
    (["probe", "--frames", "0"], "--frames"),
    (["demo", "--bogus"], "--bogus"),
    (["export"], "STORE is required"),
    (["export", "s.db", "--run", "one"], "--run"),
    (["runs"], "STORE is required"),
    (["check"], "STORE is required"),
    (["--bogus"], "unknown option --bogus before the subcommand"),
    (["--bogus\x1b[2J"], "unknown option --bogus\\x1b[2J"),
    (["bogus\x1b]0;x\x07"], 'unknown subcommand "bogus\\x1b]0;x\\x07"'),
]


def test_conventions(ctx):
    version = ctx.run("--version").expect(0, "--version").out.decode()
    if not re.fullmatch(r"velmark-host \d+\.\d+\.\d+ \(module Velmark \d+\.\d+\.\d+, [a-z]+-[a-z0-9_]+\)\n", version):
        fail(f"--version should give both versions and the platform, got {version!r}")
    for args, fragment in BAD_COMMAND_LINES:
        result = ctx.run(*args)
        if result.rc != 2 or not result.err.startswith("velmark-host: ") or fragment not in result.err:
            fail(f"velmark-host {' '.join(args)}: exit {result.rc}, expected 2 and a message with {fragment!r}:\n"
                 f"{result.err}")
        if result.err.count("\n") != 1:
            fail(f"velmark-host {' '.join(args)}: one line of message expected, got:\n{result.err}")
    help_text = ctx.run("--help").expect(0, "--help").out.decode()
    for name in ("run", "demo", "probe", "runs", "export"):
        if not re.search(rf"^\s+{name}\s", help_text, re.M):
            fail(f"--help should list {name}:\n{help_text}")
    run_help = ctx.run("run", "--help").expect(0, "run --help").out.decode()
    for option in ("--format", "--store", "--width", "--max-line-bytes"):
        if option not in run_help:
            fail(f"run --help should list {option}:\n{run_help}")
    return f"{len(BAD_COMMAND_LINES)} bad command lines"


def columns(line):
    return len(line.decode("utf-8"))


def test_text_width(ctx):
    """--format text wraps items onto indented continuation lines within the
    width, losing and adding nothing; 100 columns when not a terminal."""
    demo_input = b'{"host":"remote","value":false}\n' + open(ctx.path("examples", "session.jsonl"), "rb").read()
    wide = ctx.run("run", "--format", "text", "--width", "100000", "-", stdin=demo_input).expect(0, "wide").out
    for width in (None, 40, 72, 100, 160):
        args = ["run", "--format", "text"] + (["--width", str(width)] if width else []) + ["-"]
        out = ctx.run(*args, stdin=demo_input).expect(0, " ".join(args)).out
        limit = width or 100
        lines = out.split(b"\n")[:-1]
        too_wide = [line for line in lines if columns(line) > limit]
        if too_wide:
            fail(f"{' '.join(args)}: {len(too_wide)} lines wider than {limit}, the first:\n{too_wide[0].decode()}")
        # Every character stays, apart from the bars, which are scaled to the width.
        if b"".join(out.replace(b"#", b"").split()) != b"".join(wide.replace(b"#", b"").split()):
            fail(f"{' '.join(args)}: wrapping should keep every character of the trace")
        for line in lines:
            if line.startswith(b" ") and not line.startswith(b" " * 11):
                fail(f"{' '.join(args)}: a continuation line should be indented under the head:\n{line.decode()}")
    # A marker of two texts whose second is empty reads as one text.
    marker = ctx.run("run", "--format", "text", "-", stdin=json.dumps(
        {"call": "LeaveTrailForSystemGPUType", "args": {"integratedPresent": False, "discretePresent": True}}).encode()
                     + b"\n").expect(0, "marker").out.decode()
    if marker.split() != ["marker", "gpu-env", "=", "discrete-only"]:
        fail(f"a two-text marker with an empty second text should show one text, got {marker!r}")
    return "widths 40 to 160"
