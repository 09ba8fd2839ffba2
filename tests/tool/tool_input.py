"""Script input the tool must refuse, and refuse well: the right exit status,
one position, a short message, the lines before the fault traced; and memory
that stays bounded whatever the input."""

import os
import resource
import subprocess

from toolharness import Skip, fail, read

# A good first line and its trace.
GOOD = b'{"call":"LeaveTrailForSystemGPUType","args":{"integratedPresent":false,"discretePresent":true}}'
GOOD_TRACE = b'{"type":"marker","key":"gpu-env","value":"discrete-only","second":""}\n'
BOM = b"\xef\xbb\xbf"


def nested(depth):
    """A call line whose "args" holds `depth` - 1 arrays inside each other:
    `depth` levels with the line's own object."""
    return b'{"call":"Initialize","args":' + b"[" * (depth - 1) + b"]" * (depth - 1) + b"}"


def check_refusal(ctx, what, result, rc, fragments, trace):
    if result.rc != rc:
        fail(f"{what}: exit {result.rc}, expected {rc}\nstderr: {result.err[:2000]}")
    for fragment in fragments:
        if fragment not in result.err:
            fail(f"{what}: stderr should say {fragment!r}, got:\n{result.err[:2000]}")
    if rc != 0 and not result.err.startswith("velmark-host: "):
        fail(f"{what}: the message should start with 'velmark-host: ', got:\n{result.err[:2000]}")
    if len(result.err) > 600:
        fail(f"{what}: the message should quote a short excerpt, it has {len(result.err)} characters")
    if trace is not None and result.out != trace:
        fail(f"{what}: the trace should be {trace!r}, got:\n{result.out[:2000]!r}")


def test_malformed_lines(ctx):
    """malformed.txt: each line after a good one must exit 2, name line 2 and
    the fault, and leave the good line traced alone."""
    count = 0
    for entry in read(ctx.path("tests", "tool", "malformed.txt")).decode("utf-8").split("\n"):
        if not entry or entry.startswith("#") or "\t" not in entry:
            continue
        fault, line = entry.split("\t", 1)
        script = ctx.scratch("malformed.jsonl")
        with open(script, "wb") as f:
            f.write(GOOD + b"\n" + line.encode("utf-8") + b"\n")
        result = ctx.run("run", script)
        if not (result.err.startswith("velmark-host: line 2: ") or result.err.startswith("velmark-host: line 2, ")):
            fail(f"case {line}: the message should name line 2 once, got:\n{result.err}")
        check_refusal(ctx, f"case {line}", result, 2, [fault], GOOD_TRACE)
        count += 1
    return f"{count} malformed lines refused"


# name, script bytes, extra arguments, exit status, fragments of the message,
# trace (None: not checked)
BAD_INPUTS = [
    ("NUL inside a line", GOOD + b'\n{"call":"Terminate"}\x00garbage\n', [], 2,
     ["line 2, column 21: a NUL byte inside the line"], GOOD_TRACE),
    ("NUL at a line's start", GOOD + b"\n\x00\n", [], 2, ["line 2, column 1: a NUL byte"], GOOD_TRACE),
    ("line one byte over the limit", GOOD + b"\n" + GOOD + b"\n", ["--max-line-bytes", str(len(GOOD) - 1)], 2,
     [f"line 1: the line is longer than {len(GOOD) - 1} bytes"], b""),
    ("line exactly at the limit", GOOD + b"\n" + GOOD + b"\n", ["--max-line-bytes", str(len(GOOD))], 0, [],
     GOOD_TRACE * 2),
    ("carriage return before the line end", GOOD + b"\r\n" + GOOD + b"\r\n", [], 0, [], GOOD_TRACE * 2),
    ("last line without a line end", GOOD + b"\n" + GOOD, [], 0, [], GOOD_TRACE * 2),
    ("a long line", GOOD + b'\n{"call":"Initialize","x":"' + b"a" * 5000 + b'"}\n', ["--max-line-bytes", "4096"], 2,
     ["line 2: the line is longer than 4096 bytes (the limit of --max-line-bytes)"], GOOD_TRACE),
    ("nesting at the limit", GOOD + b"\n" + nested(64) + b"\n", [], 2, ["line 2: args: expected an object"],
     GOOD_TRACE),
    ("nesting past the limit", GOOD + b"\n" + nested(65) + b"\n", [], 2,
     ["line 2: bad JSON: arrays and objects nest deeper than 64 levels"], GOOD_TRACE),
    ("a million open brackets", GOOD + b"\n" + b"[" * 1000000 + b"\n", [], 2,
     ["line 2: a line must be a JSON object"], GOOD_TRACE),
    ("a million open brackets in an object", GOOD + b'\n{"args":' + b"[" * 1000000 + b"\n", [], 2,
     ["line 2: bad JSON: arrays and objects nest deeper than 64 levels"], GOOD_TRACE),
    ("byte-order mark at the start", BOM + GOOD + b"\n", [], 0, [], GOOD_TRACE),
    ("byte-order mark on line 2", GOOD + b"\n" + BOM + GOOD + b"\n", [], 2,
     ["line 2, column 1: a byte-order mark belongs only at the start of the script"], GOOD_TRACE),
    ("byte-order mark after blank lines", b"\n" + BOM + GOOD + b"\n", [], 2, ["line 2, column 1: a byte-order mark"],
     b""),
    ("bad JSON: one position", GOOD + b'\n{"call":"Initialize"\n', [], 2,
     ["line 2, column 21: bad JSON: syntax error"], GOOD_TRACE),
    ("bad JSON after a byte-order mark", BOM + b'{"call":1,}\n', [], 2, ["line 1, column 14: bad JSON"], b""),
    ("a long unknown call", GOOD + b'\n{"call":"' + b"x" * 1000000 + b'"}\n', [], 2,
     ["line 2: unknown call \"xxxx", "bytes in all)"], GOOD_TRACE),
    ("a long unterminated string", GOOD + b'\n{"call":"' + b"x" * 1000000 + b"\n", [], 2, ["line 2, column "],
     GOOD_TRACE),
    ("a long bad number", GOOD + b'\n{"call":"LogTimeInBucket","args":{"blitTimeMs":"' + b"9" * 100000 + b'"}}\n', [],
     2, ["line 2: argument \"blitTimeMs\": the string \"9999"], GOOD_TRACE),
]


def test_bad_inputs(ctx):
    for name, script, args, rc, fragments, trace in BAD_INPUTS:
        path = ctx.scratch("bad.jsonl")
        with open(path, "wb") as f:
            f.write(script)
        check_refusal(ctx, name, ctx.run("run", *args, path), rc, fragments, trace)
        # Standard input is read the same way.
        check_refusal(ctx, name + " (standard input)", ctx.run("run", *args, "-", stdin=script), rc, fragments, trace)
    return f"{len(BAD_INPUTS)} inputs, from a file and from standard input"


def test_unreadable_scripts(ctx):
    missing = os.path.join(ctx.work, "no-such-script.jsonl")
    check_refusal(ctx, "a missing script", ctx.run("run", missing), 2,
                  [f"cannot read the script {missing}: No such file or directory"], b"")
    # Scripts that are no regular file (a directory, a device, a FIFO): tool_store_safety.py.


def limit_memory(megabytes):
    limit = megabytes << 20
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def limited(ctx, args, megabytes):
    """The command and the function run before it that hold the tool to
    `megabytes` of memory: `ulimit -v` on Linux, a job object's limit of
    committed memory on Windows."""
    if ctx.cross:
        return ctx.command(args, ["--memory-limit", str(megabytes)]), None
    return ctx.command(args), limit_memory(megabytes)


def feed(ctx, args, chunk, total, megabytes):
    """Runs the tool under a memory limit with `total` bytes of `chunk`
    repeated on standard input, written while it reads them."""
    err_path = ctx.scratch("stderr.txt")
    command, preexec_fn = limited(ctx, args, megabytes)
    with open(err_path, "wb") as err:
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err,
                                   preexec_fn=preexec_fn)
        sent = 0
        try:
            while sent < total:
                process.stdin.write(chunk)
                sent += len(chunk)
            process.stdin.close()
        except (BrokenPipeError, OSError):
            pass
        code = process.wait()
    return code, read(err_path).decode("utf-8", "replace")


def test_host_words_documented(ctx):
    """The README's table of host words is what run takes: each row's line,
    its placeholders filled in, runs alone; and its words are those the golden
    scripts use (every host word, as tests/tool/scripts cover them)."""
    import glob
    import json
    import re
    readme = read(ctx.path("README.md")).decode("utf-8")
    start = readme.index("| line | effect |\n")
    rows = readme[start:readme.index("\n\n", start)].split("\n")[2:]
    filled = {"K": '"Velmark.EnableQELLogging"', "V": '"true"', "B": "true", "M": '"held"', "N": '"GPU"'}
    documented = []
    for row in rows:
        line = re.match(r"\| `([^`]+)` \|", row).group(1).replace(",...", "")
        line = re.sub(r"(?<=:)([A-Z])(?=[,}])", lambda m: filled[m.group(1)], line)
        word = json.loads(line)["host"]
        documented.append(word)
        script = ctx.scratch(f"host-{word}.jsonl")
        with open(script, "w", encoding="utf-8") as f:
            f.write(line + "\n")
        result = ctx.run("run", script)
        if result.rc != 0:
            fail(f"the README's host word {line} does not run: exit {result.rc}\n{result.err}")
    used = set()
    for path in glob.glob(ctx.path("tests", "tool", "scripts", "*.jsonl")):
        for line in read(path).decode("utf-8").splitlines():
            if line.strip() and "host" in json.loads(line):
                used.add(json.loads(line)["host"])
    if sorted(documented) != sorted(used) or len(set(documented)) != len(documented):
        fail(f"the README lists the host words {documented}, the golden scripts use {sorted(used)}")
    return f"{len(documented)} host words as documented"


def test_memory_limits(ctx, build):
    """Under `ulimit -v`, hostile input ends with a message and a status,
    never an abort: the line limit holds memory down, and an allocation that
    fails anyway exits 1 (validate: 2)."""
    if build == "sanitized":
        raise Skip("the sanitizers reserve terabytes of address space, more than any limit, and end the process on "
                   "a failed allocation instead of throwing std::bad_alloc")
    if ctx.cross:
        code, err = feed(ctx, ["run", "--max-line-bytes", "4000000000", "-"], b"a" * (1 << 20), 512 << 20, 256)
        if "out of memory" not in err:
            raise Skip("the emulator does not hold a process to its job object's memory limit: a 512 MB line was "
                       f"read whole under a 256 MB limit (exit {code})")
    objects = ctx.scratch("objects.jsonl")
    with open(objects, "wb") as f:
        # Close to 16 MiB of values, each built in memory before the line is refused.
        f.write(b'{"call":"Initialize","args":[' + b"{}," * ((16 << 20) // 3 - 20) + b"{}]}\n")
    numbers = ctx.scratch("numbers-trace.jsonl")
    with open(numbers, "wb") as f:
        # A trace line just within 16 MiB whose value takes far more memory once built.
        f.write(b'{"type":"result","call":"x","value":[' + b"0," * ((16 << 20) // 2 - 40) + b"0]}\n")
    # name, arguments, standard input (a path, or a piece repeated to a size), limit in MB, exit status, message
    cases = [
        ("/dev/zero", ["run", "-"], "/dev/zero", 256, 2, "line 1, column 1: a NUL byte"),
        ("a 1 GB line", ["run", "-"], (b"a" * (1 << 20), 1 << 30), 256, 2, "line 1: the line is longer than 16777216"),
        ("a million nested brackets", ["run", "-"], (b"[" * 1000, 1000000), 256, 2, "line 1: a line must be"),
        ("100 MB of nested empty arrays", ["run", "--max-line-bytes", "200000000", "-"], (b"[[]" * 1000, 100 << 20),
         512, 2, "line 1: a line must be a JSON object"),
        ("16 MiB of empty objects", ["run", objects], None, 1024, 2, "line 1: args: expected an object"),
        ("allocation failure", ["run", "--max-line-bytes", "4000000000", "-"], (b"a" * (1 << 20), 1 << 30), 256, 1,
         "velmark-host: out of memory (script line 1)"),
        # validate's exit 1 means findings: running out of memory is 2, could not run.
        ("validate out of memory", ["validate", numbers], None, 256, 2, "velmark-host: out of memory"),
        ("validate of a 1 GB line", ["validate", "-"], (b"a" * (1 << 20), 1 << 30), 256, 2,
         "velmark-host: 1 line, 1 finding"),
    ]
    # validate keeps only the call under way and writes each finding as it is found: memory that grew with the
    # trace (it took 190 MB for these 1.6 M lines, 300 MB for the million findings) fails here.
    demo = ctx.run("run", "--calls", ctx.path("examples", "session.jsonl")).expect(0, "run --calls the demo").out
    demo_lines = demo.count(b"\n")
    repeats = -(-1600000 // demo_lines)
    broken = b'{"type":"record","area":"GPUConfiguration","name":"NumCUDADevices","value":"16,5","detail":""}\n'
    cases += [
        ("validate of 1.6 M lines", ["validate", "-"], (demo, len(demo) * repeats), 128, 0,
         f"velmark-host: {demo_lines * repeats} lines, 0 findings\n"),
        ("validate of a million findings", ["validate", "-"], (broken * 1000, len(broken) * 1000000), 128, 1,
         "velmark-host: 1000000 lines, 1000000 findings"),
    ]
    for name, args, piece, megabytes, rc, fragment in cases:
        if piece is None or isinstance(piece, str):
            command, preexec_fn = limited(ctx, args, megabytes)
            with open(piece or os.devnull, "rb") as stdin:
                result = subprocess.run(command, stdin=stdin, capture_output=True, preexec_fn=preexec_fn)
            code, err = result.returncode, result.stderr.decode("utf-8", "replace")
        else:
            code, err = feed(ctx, args, piece[0], piece[1], megabytes)
        if code != rc or fragment not in err:
            fail(f"{name} under a {megabytes} MB limit: exit {code} (expected {rc} and {fragment!r}):\n{err[:1000]}")
    return f"{len(cases)} inputs under memory limits"
