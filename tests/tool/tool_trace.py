"""The trace's JSON read by other JSON tools: what Python's json module (and
JavaScript's JSON, and the JSON library velmark-host builds with) read from a
trace and write again is the same trace to velmark-host's reader, every byte
of every text kept, and they give the texts their meaning."""

import base64
import json
import os
import shutil
import subprocess

from toolharness import Skip, fail

# Texts of a TDR's error description (an item of the event "tdr-detected"),
# as a script gives them, and the bytes the module receives.
TEXTS = [
    ('"caf\\u00e9"', "café".encode()),
    ('"café"', "café".encode()),
    ('"a\\u001b[2J\\n\\u007f\\\\"', b"a\x1b[2J\n\x7f\\"),
    ('"\\u0085\\u009b\\u202e\\u2066\\u200f\\u061c\\ufeff"', "\u0085\u009b\u202e\u2066\u200f\u061c\ufeff".encode()),
    ('"\\udb40\\udc01 \\ud83d\\ude00"', "\U000e0001 \U0001f600".encode()),
    ('{"base64":"Y2Fm6Q=="}', b"caf\xe9"),
    ('{"base64":"/w=="}', b"\xff"),
]


def run_filter(ctx, program, args, stdin):
    command = ([ctx.emulator] if ctx.emulator else []) + [program] + args
    completed = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    if completed.returncode != 0:
        fail(f"{' '.join(command)}: exit {completed.returncode}\n{completed.stderr.decode('utf-8', 'replace')}")
    return completed.stdout


def test_json_round_trip(ctx, relines):
    script = "".join('{"call":"LogTDREvent","args":{"errorCode":%d,"errorDescription":%s}}\n' % (i, text)
                     for i, (text, _) in enumerate(TEXTS)).encode()
    trace = ctx.run("run", "-", stdin=script).expect(0, "run").out
    # (Not splitlines, which also ends a line at U+0085 and U+2028.)
    lines = trace.decode("utf-8").split("\n")[:-1]

    # Python reads each text as what the module received.
    events = [json.loads(line) for line in lines if json.loads(line)["type"] == "event"]
    for (text, expected), event in zip(TEXTS, events):
        value = event["items"][1]["value"]
        got = base64.b64decode(value["base64"]) if isinstance(value, dict) else value.encode("utf-8")
        if got != expected:
            fail(f"the script's {text} reads in Python as {got!r}, not {expected!r}")

    variants = {
        "json.dumps": [json.dumps(json.loads(line)) for line in lines],
        "json.dumps, no ASCII escapes": [json.dumps(json.loads(line), ensure_ascii=False, separators=(",", ":"))
                                         for line in lines],
        "json.dumps, indented": [json.dumps(json.loads(line), indent=None, separators=(" , ", " : "))
                                 for line in lines],
    }
    node = shutil.which("node") or shutil.which("nodejs")
    if node:
        program = ("let s='';process.stdin.on('data',d=>s+=d).on('end',()=>process.stdout.write("
                   "s.split('\\n').filter(l=>l).map(l=>JSON.stringify(JSON.parse(l))+'\\n').join('')))")
        out = subprocess.run([node, "-e", program], input=trace, stdout=subprocess.PIPE, check=True).stdout
        variants["JSON.parse and JSON.stringify"] = out.decode("utf-8").split("\n")[:-1]
    for name, variant in variants.items():
        written = "".join(line + "\n" for line in variant).encode("utf-8")
        back = run_filter(ctx, relines, [], written)
        if back != trace:
            fail(f"the trace through {name} reads as another trace:\n{back.decode('utf-8', 'replace')}\n"
                 f"written by velmark-host:\n{trace.decode('utf-8', 'replace')}")
    if run_filter(ctx, relines, ["--nlohmann"], trace) != trace:
        fail("the trace through nlohmann::json reads as another trace")
    return f"{len(TEXTS)} texts through {len(variants) + 1} JSON tools"


def test_stored_arguments(ctx):
    """A command line that is not UTF-8 is stored and listed in the same form:
    runs --format jsonl gives its exact bytes back."""
    if ctx.cross:
        raise Skip("Windows command lines are not bytes")
    script = os.path.join(os.fsencode(ctx.work), b"caf\xe9.jsonl")
    with open(script, "wb") as f:
        f.write(b'{"call":"Initialize"}\n')
    store = ctx.scratch("arguments.db")
    ctx.run("run", os.fsdecode(script), "--store", store).expect(0, "run of a script named in bytes not UTF-8")
    run = json.loads(ctx.run("runs", store, "--format", "jsonl").expect(0, "runs").out)
    if run["arguments"][1] != {"base64": base64.b64encode(script).decode()}:
        fail(f"the script's name is stored as {run['arguments'][1]!r}, not the bytes {script!r}")
    return "the arguments keep their bytes"
