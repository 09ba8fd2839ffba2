"""velmark-host's catalogue commands: validate finds nothing in the golden
traces and in the traces of real sessions, and together the golden traces
exercise every catalogue entry; each corrupted line of corrupted.txt is
reported under its finding id; the working catalogue keeps the version rule
against the released one; the functions' examples run; the checked-in
reference pages are those the catalogue generates."""

import glob
import json
import os
import re
import shlex

from toolharness import fail, read

# A trace line that breaks nothing: the first line of every corrupted trace.
CLEAN_LINE = '{"type":"activity","action":"begin","name":"VX::KernelLoad"}'


def golden_traces(ctx):
    traces = sorted(glob.glob(ctx.path("tests", "tool", "golden", "*.jsonl")))
    if not traces:
        fail("no golden traces in tests/tool/golden")
    return traces


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
    return path


# What the summary adds for a trace without call lines.
NOT_CHECKED = "; placement not checked (no call lines)"


def summary(lines, findings, calls):
    """validate's last line on standard error (an empty trace is not said to be unchecked)."""
    return (f"velmark-host: {lines} line{'' if lines == 1 else 's'}, {findings} finding{'' if findings == 1 else 's'}"
            f"{'' if calls or lines == 0 else NOT_CHECKED}\n")


def validate_clean(ctx, trace, what):
    """validate finds nothing in `trace` and says nothing; with call lines in it, it also checked placement."""
    result = ctx.run("validate", trace)
    if result.rc != 0 or result.out:
        fail(f"{what} breaks the catalogue (exit {result.rc}):\n{result.out.decode('utf-8', 'replace')}{result.err}")
    data = read(trace)
    lines = data.count(b"\n")
    expected = summary(lines, 0, b'{"type":"call",' in data)
    # (Standard error is a text stream on Windows: its line ends are CR LF.)
    if not result.err.replace("\r\n", "\n").endswith(expected):
        fail(f"{what}: the summary {result.err!r}, expected {expected!r}")


def test_clean(ctx):
    """Every golden trace validates clean, and says nothing."""
    traces = golden_traces(ctx)
    for trace in traces:
        validate_clean(ctx, trace, f"validate {trace}")
    return f"{len(traces)} golden traces validate clean"


def without_call_lines(trace):
    return b"".join(line for line in trace.splitlines(keepends=True) if not line.startswith(b'{"type":"call",'))


def test_clean_with_calls(ctx):
    """Each golden script run with --calls: its trace is the golden one with call lines added, nothing else
    changed, and validates clean with placement checked within every call."""
    scripts = sorted(glob.glob(ctx.path("tests", "tool", "scripts", "*.jsonl")))
    for script in scripts:
        name = os.path.basename(script)
        result = ctx.run("run", "--calls", script).expect(0, f"run --calls {name}")
        if without_call_lines(result.out) != read(ctx.path("tests", "tool", "golden", name)):
            fail(f"run --calls {name}: without its call lines the trace is not the golden one")
        if result.out.count(b'{"type":"call","name":"') < read(script).count(b'"call":'):
            fail(f"run --calls {name}: fewer call lines than calls")
        validate_clean(ctx, write(ctx.scratch("calls-" + name), result.out), f"the trace of run --calls {name}")
    return f"{len(scripts)} golden scripts with call lines validate clean"


# The catalogue's comesAfter, by output id: a fixture's trace must hold two neighbours in an order one call never
# makes, so that a check that guesses where calls end would flag it.
def output_id(line):
    o = json.loads(line)
    kind = o["type"]
    if kind == "event":
        return f"event:{o['domain']}/{o['category']}/{o['kind']}/{o['eventName']}"
    if kind == "record":
        return f"record:{o['area']}/{o['name']}"
    if kind == "group":
        return f"eventgroup:{o['area']}/{o['event']}/{o['group']}" if "event" in o else f"group:{o['area']}/{o['group']}"
    if kind == "marker":
        return f"marker:{o['key']}"
    return kind


def catalogue_order(ctx):
    order = {}
    for output in json.loads(read(ctx.path("catalog", "velmark-catalog.json")))["outputs"]:
        if output.get("comesAfter"):
            line = {"type": {"eventGroup": "group"}.get(output["output"], output["output"])}
            line.update(output)
            order[output_id(json.dumps(line))] = set(output["comesAfter"])
    return order


def test_placement_sequences(ctx):
    """The scripts of tests/catalog/placement are sequences of calls each emitting one half of a pair of outputs
    that one call emits in a fixed order, so that the halves of two calls stand in the other order: validate finds
    nothing in their traces, with call lines (placement checked) and without (placement not checked)."""
    scripts = sorted(glob.glob(ctx.path("tests", "catalog", "placement", "*.jsonl")))
    if not scripts:
        fail("no scripts in tests/catalog/placement")
    order = catalogue_order(ctx)
    for script in scripts:
        name = os.path.basename(script)
        plain = ctx.run("run", script).expect(0, f"run {name}").out
        ids = [output_id(line) for line in plain.splitlines()]
        if not any(earlier in order.get(later, ()) for later, earlier in zip(ids, ids[1:])):
            fail(f"{name} no longer shows two calls' halves of a pair in the other order:\n{ids}")
        validate_clean(ctx, write(ctx.scratch("plain-" + name), plain), f"the trace of run {name}")
        calls = ctx.run("run", "--calls", script).expect(0, f"run --calls {name}").out
        if without_call_lines(calls) != plain:
            fail(f"run --calls {name}: without its call lines the trace differs from run {name}")
        validate_clean(ctx, write(ctx.scratch("calls-" + name), calls), f"the trace of run --calls {name}")
    return f"{len(scripts)} sequences validate clean with and without call lines"


def test_coverage(ctx):
    """The golden traces together exercise each output, item and literal value of the catalogue."""
    result = ctx.run("validate", "--require-coverage", *golden_traces(ctx))
    out = result.out.decode("utf-8", "replace")
    if result.rc != 0:
        fail(f"the test traces leave catalogue entries unexercised (exit {result.rc}):\n{out}{result.err}")
    match = re.fullmatch(r"coverage: ([0-9]+) of ([0-9]+) catalogue entries seen\n", out)
    if not match or match.group(1) != match.group(2):
        fail(f"unexpected coverage report:\n{out}")
    return out.strip()


def test_session(ctx, command):
    """The trace of a velmark-host session (`command`, one text) validates clean."""
    args = shlex.split(command)
    result = ctx.run(*args)
    if result.rc != 0:
        fail(f"velmark-host {command} exited {result.rc}:\n{result.err}")
    if b'"type":"event"' not in result.out:
        fail(f"velmark-host {command} traced no event:\n{result.out.decode('utf-8', 'replace')}")
    trace = write(ctx.scratch("session-" + "-".join(re.sub(r"[^A-Za-z0-9]", "", a) for a in args) + ".jsonl"),
                  result.out)
    validate_clean(ctx, trace, f"the trace of velmark-host {command}")


def test_findings(ctx):
    """Each case of corrupted.txt ("<finding id>TAB<trace line>[TAB<trace line>...]") is reported for its last
    line in a trace of a clean line and the case's lines, in text and in JSON, with exit 1 (2 for a malformed
    line); an unreadable trace exits 2."""
    cases_file = ctx.path("tests", "catalog", "corrupted.txt")
    count = 0
    for case in read(cases_file).decode("utf-8").splitlines():
        if case.startswith("#") or case == "":
            continue
        match = re.fullmatch(r"([a-z_]+)\t(.*)", case)
        if not match:
            fail(f"bad case line: {case}")
        finding, lines = match.groups()
        count += 1
        name = f"corrupted-{count}.jsonl"
        trace = write(ctx.scratch(name), CLEAN_LINE + "\n" + "".join(line + "\n" for line in lines.split("\t")))
        last = 1 + len(lines.split("\t"))
        status = 2 if finding == "malformed_line" else 1
        what = f"case {count} ({finding})"

        result = ctx.run("validate", trace)
        out = result.out.decode("utf-8", "replace")
        if result.rc != status or f"{name}:{last}: {finding}" not in out:
            fail(f"{what}: exit {result.rc}, expected {status}; report:\n{out}{result.err}")
        if any(f":{n}: " in out for n in range(1, last)):
            fail(f"{what}: a line before the last has a finding:\n{out}")

        result = ctx.run("validate", "--format", "json", trace)
        if result.rc != status:
            fail(f"{what} in JSON: exit {result.rc}:\n{result.out.decode('utf-8', 'replace')}{result.err}")
        try:
            first = json.loads(result.out)["findings"][0]
        except (ValueError, KeyError, IndexError) as error:
            fail(f"{what} in JSON: no first finding ({error}):\n{result.out.decode('utf-8', 'replace')}")
        if first.get("id") != finding or first.get("line") != last:
            fail(f"{what} in JSON: first finding {first.get('id')} on line {first.get('line')}")
    if count == 0:
        fail(f"no cases in {cases_file}")

    missing = os.path.join(ctx.work, "no-such-trace.jsonl")
    result = ctx.run("validate", missing)
    if result.rc != 2 or "no-such-trace.jsonl" not in result.err:
        fail(f"an unreadable trace: exit {result.rc}, expected 2 and a message naming it:\n{result.err}")
    return f"{count} corrupted lines reported"


def test_version_rule(ctx, released, current):
    """The working catalogue keeps the version rule against the released one; a renamed key without a major
    step is refused, with one it is accepted; a new output needs at least a new minor version."""
    released = ctx.path(released)
    current = ctx.path(current)

    def diff(old, new, rc, expected, what):
        result = ctx.run("catalog", "diff", "--check-version", old, new)
        out = result.out.decode("utf-8", "replace")
        if result.rc != rc or any(text not in out for text in expected):
            fail(f"{what}: exit {result.rc}, expected {rc}:\n{out}{result.err}")

    diff(released, current, 0, [], f"the working catalogue against {released}")
    text = read(current).decode("utf-8")
    version = json.loads(text)["catalogVersion"]
    match = re.fullmatch(r"([0-9]+)\.([0-9]+)\.([0-9]+)", version)
    if not match:
        fail(f"the working catalogue's version {version} is not MAJOR.MINOR.PATCH")
    major, minor = int(match.group(1)), int(match.group(2))

    # A renamed key: breaking.
    renamed_text = text.replace('"key": "kernel_order"', '"key": "kernel_rank"')
    if renamed_text == text:
        fail("the working catalogue has no key kernel_order to rename")
    diff(current, write(ctx.scratch("renamed.json"), renamed_text), 1,
         ["breaking  event:APP/Module/complete/gpu-kernel-call#mox:kernel_order"], "a renamed key without a major step")
    renamed = json.loads(renamed_text)
    renamed["catalogVersion"] = f"{major + 1}.0.0"
    diff(current, write(ctx.scratch("renamed-major.json"), json.dumps(renamed, indent=2)), 0, [],
         "a renamed key with a major step")

    # A new marker: additive, needs a new version.
    added = json.loads(text)
    added["outputs"].append({"output": "marker", "key": "gpu-new", "form": "one-text",
                             "value": {"key": "value", "type": "argument"}})
    diff(current, write(ctx.scratch("added.json"), json.dumps(added, indent=2)), 1,
         [f"additive  marker:gpu-new: added\ncatalogue {version} -> {version}: 0 breaking, 1 additive"],
         "an added output without a new version")
    added["catalogVersion"] = f"{major}.{minor + 1}.0"
    diff(current, write(ctx.scratch("added-minor.json"), json.dumps(added, indent=2)), 0, [],
         "an added output with a minor step")


def test_function_examples(ctx, current):
    """Each function's example calls it; the examples run as one script, in catalogue order, and their trace
    validates clean."""
    catalogue = json.loads(read(ctx.path(current)))
    lines = []
    for function in catalogue["functions"]:
        name, example = function["name"], function["example"]
        try:
            call = json.loads(example).get("call")
        except ValueError:
            call = None
        if call != name:
            fail(f"the example of {name} does not call it: {example}")
        lines.append(example + "\n")
    if not lines:
        fail("the catalogue lists no functions")
    script = write(ctx.scratch("examples.jsonl"), "".join(lines))
    result = ctx.run("run", script)
    if result.rc != 0:
        fail(f"the functions' examples do not run (exit {result.rc}):\n{result.err}")
    trace = write(ctx.scratch("examples-trace.jsonl"), result.out)
    validate_clean(ctx, trace, "the trace of the functions' examples")
    return f"{len(lines)} function examples run"


def test_reference_current(ctx, docs):
    """The checked-in reference pages are those the catalogue generates."""
    result = ctx.run("catalog", "docs", "--check", ctx.path(docs))
    if result.rc != 0:
        fail(f"the reference pages are not those of the catalogue (exit {result.rc}):\n"
             f"{result.out.decode('utf-8', 'replace')}{result.err}")


# A clean record line, and the same record broken as the trace format forbids.
RECORD = '{"type":"record","area":"GPUConfiguration","name":"NumCUDADevices","value":"1","detail":""}'
# name, trace line, fragment of the finding's message (each malformed_line, exit 2)
INEXACT_LINES = [
    ("a key repeated, the last one a good value",
     '{"type":"record","area":"GPUConfiguration","name":"NumCUDADevices","value":"oops","value":"1","detail":""}',
     'the key "value" appears twice'),
    ("a key of no output", RECORD[:-1] + ',"extra":1}', 'a record has no key "extra"'),
    ("keys out of order", '{"type":"record","name":"NumCUDADevices","area":"GPUConfiguration","value":"1",'
     '"detail":""}', 'the key "area" is out of the order of a record (type, area, name, value, detail)'),
    ("type not first", '{"area":"GPUConfiguration","type":"record","name":"NumCUDADevices","value":"1","detail":""}',
     '"type" is not the first key'),
    ("a key left out", '{"type":"record","area":"GPUConfiguration","name":"NumCUDADevices","value":"1"}',
     'no "detail"'),
    ("an item's keys out of order", '{"type":"event","domain":"APP","category":"Startup","kind":"complete",'
     '"eventName":"gpu-sniffer","policy":0,"items":[{"key":"k","group":"g","value":"v","privacy":0}]}',
     'the key "group" is out of the order of an item (group, key, value, privacy)'),
    ("a group's event without its detail", '{"type":"group","area":"GPUConfiguration","event":"e",'
     '"group":"gpu_devices","pairs":[]}', 'no "detail"'),
    ("a result with a key of its own", '{"type":"result","call":"Initialize","value":null,"note":""}',
     'a result has no key "note"'),
    ("65 levels of nesting", '{"type":"result","call":"x","value":' + "[" * 64 + "]" * 64 + "}",
     "arrays and objects nest deeper than 64 levels"),
    ("a line past 16 MiB", '{"type":"result","call":"x","value":"' + "a" * (16 << 20) + '"}',
     "it is longer than 16777216 bytes"),
    ("a call line naming no text", '{"type":"call","name":7}', '"name" is neither a text nor null'),
    ("a call line with its arguments", '{"type":"call","name":"Initialize","args":{}}',
     'a call line has no key "args"'),
]


def test_exact_lines(ctx):
    """validate holds each line to the trace format: keys fixed and in their
    order, none repeated, the nesting and line-length limits of run; each
    break is a malformed_line (exit 2), and standard error sums up; catalog
    diff keeps the same nesting limit and refuses a key repeated, as the
    trace reader does (instead of taking the last one)."""
    for name, line, fragment in INEXACT_LINES:
        trace = write(ctx.scratch("inexact.jsonl"), f"{CLEAN_LINE}\n{line}\n{CLEAN_LINE}\n")
        result = ctx.run("validate", trace)
        out = result.out.decode("utf-8", "replace")
        if result.rc != 2 or f"inexact.jsonl:2: malformed_line: not a trace line: {fragment}" not in out:
            fail(f"{name}: exit {result.rc}, expected 2 and {fragment!r}:\n{out[:2000]}{result.err[:2000]}")
        if out.count("\n") != 1 or result.err.replace("\r\n", "\n") != summary(3, 1, False):
            fail(f"{name}: one finding and the summary expected:\n{out[:2000]}{result.err[:2000]}")
    deep = write(ctx.scratch("deep-catalogue.json"), "[" * 1000000 + "]" * 1000000)
    result = ctx.run("catalog", "diff", ctx.path("catalog", "velmark-catalog.json"), deep)
    if result.rc != 2 or "nest deeper than 64 levels" not in result.err:
        fail(f"catalog diff of a catalogue nested a million levels: exit {result.rc}\n{result.err[:2000]}")
    current = read(ctx.path("catalog", "velmark-catalog.json")).decode("utf-8")
    twice = write(ctx.scratch("twice-catalogue.json"), current.replace('{', '{"catalogVersion": "9.9.9", ', 1))
    for old, new in ((ctx.path("catalog", "velmark-catalog.json"), twice), (twice, twice)):
        result = ctx.run("catalog", "diff", old, new)
        if result.rc != 2 or 'the key "catalogVersion" appears twice' not in result.err or result.out:
            fail(f"catalog diff of a catalogue with a key twice: exit {result.rc}\n{result.out[:500]}{result.err}")
    limit = '{"type":"result","call":"x","value":' + "[" * 63 + "]" * 63 + "}"
    result = ctx.run("validate", write(ctx.scratch("limit.jsonl"), limit + "\n"))
    if result.rc != 0 or result.out or result.err.replace("\r\n", "\n") != summary(1, 0, False):
        fail(f"64 levels are within the limit: exit {result.rc}\n{result.out.decode()}{result.err}")
    return f"{len(INEXACT_LINES)} inexact lines"


BLIT_CALL = '{"type":"call","name":"FlushTimeBucketLogging"}'
NO_CALL = '{"type":"call","name":null}'


def test_call_lines(ctx):
    """Placement is checked from a named call line to the next call line: an empty call line or a line that is no
    trace line ends a call, a result does not; outputs before the first call line, and traces without call lines,
    are not checked."""
    corrupted = read(ctx.path("tests", "catalog", "corrupted.txt")).decode("utf-8")
    case = next(line for line in corrupted.splitlines() if line.startswith("placement_order\t" + BLIT_CALL))
    group, event = case.split("\t")[2:4]
    # name, trace lines, findings ("LINE: ID"), exit status
    cases = [
        ("in one call", [BLIT_CALL, group, event], ["3: placement_order"], 1),
        ("a result inside the call", [BLIT_CALL, group, '{"type":"result","call":"x","value":1}', event],
         ["4: placement_order"], 1),
        ("two calls", [BLIT_CALL, group, BLIT_CALL, event], [], 0),
        ("outputs of no call", [BLIT_CALL, group, NO_CALL, event], [], 0),
        ("a line that is no trace line", [BLIT_CALL, group, '{"type":"call"', event], ["3: malformed_line"], 2),
        ("before the first call line", [group, event, BLIT_CALL], [], 0),
        ("no call lines", [group, event], [], 0),
    ]
    for name, lines, findings, rc in cases:
        trace = write(ctx.scratch("call-lines.jsonl"), "".join(line + "\n" for line in lines))
        result = ctx.run("validate", trace)
        found = re.findall(r"call-lines\.jsonl:([0-9]+: [a-z_]+)", result.out.decode("utf-8", "replace"))
        expected = summary(len(lines), len(findings), any(line.startswith('{"type":"call",') for line in lines))
        if result.rc != rc or found != findings or result.err.replace("\r\n", "\n") != expected:
            fail(f"{name}: exit {result.rc} (expected {rc}), findings {found} (expected {findings}), "
                 f"summary {result.err!r} (expected {expected!r})")
    return f"{len(cases)} traces"


def test_validate_input(ctx):
    """validate says what it read: a summary on standard error (which says when placement was not checked), an
    empty input named, an input it could not read named with exit 2 (a directory too, also on standard input, and
    catalog diff's likewise); with no argument it reads standard input only when that is not a terminal."""
    calls = write(ctx.scratch("calls.jsonl"), f'{{"type":"call","name":"BeginKernelLoadingActivity"}}\n{CLEAN_LINE}\n')
    directory = os.path.join(ctx.work, "a-directory")
    os.makedirs(directory, exist_ok=True)
    # name, arguments, standard input, exit status, standard error
    cases = [
        ("empty standard input", [], b"", 0,
         "velmark-host: standard input holds no lines\nvelmark-host: 0 lines, 0 findings\n"),
        ("- and a clean line", ["-"], CLEAN_LINE.encode() + b"\n", 0, summary(1, 0, False)),
        ("an empty file", [write(ctx.scratch("empty.jsonl"), b"")], None, 0, "holds no lines\n"),
        ("two traces", [write(ctx.scratch("two.jsonl"), f"{CLEAN_LINE}\n{CLEAN_LINE}\n"), "-"],
         CLEAN_LINE.encode(), 0, "velmark-host: 3 lines, 0 findings; placement not checked in 2 of 2 traces (no call lines)\n"),
        ("a trace with call lines", [calls], None, 0, summary(2, 0, True)),
        ("one of two traces with call lines", [calls, "-"], CLEAN_LINE.encode(), 0,
         "velmark-host: 3 lines, 0 findings; placement not checked in 1 of 2 traces (no call lines)\n"),
        ("a directory", [directory], None, 2, "a-directory"),
    ]
    if not ctx.cross:
        cases.append(("a directory on standard input", [], directory, 2,
                      "velmark-host: reading standard input failed: Is a directory\n"))
    for name, args, stdin, rc, err in cases:
        descriptor = os.open(stdin, os.O_RDONLY) if isinstance(stdin, str) else None
        try:
            result = ctx.run("validate", *args, stdin=stdin if descriptor is None else descriptor)
        finally:
            if descriptor is not None:
                os.close(descriptor)
        # (Standard error is a text stream on Windows: its line ends are CR LF.)
        if result.rc != rc or err not in result.err.replace("\r\n", "\n"):
            fail(f"{name}: exit {result.rc} (expected {rc}), stderr {result.err!r} (expected {err!r} in it)")
    for args in ([directory, directory], [ctx.path("catalog", "velmark-catalog.json"), directory],
                 [os.path.join(ctx.work, "no-such-catalogue.json"), directory]):
        result = ctx.run("catalog", "diff", *args)
        if result.rc != 2 or os.path.basename(args[0] if "no-such" in args[0] else directory) not in result.err:
            fail(f"catalog diff {args}: exit {result.rc}, expected 2 and a message naming the file:\n{result.err}")
    if not ctx.cross:
        import pty

        controller, terminal = pty.openpty()
        try:
            result = ctx.run("validate", stdin=os.fdopen(terminal, "rb", closefd=False))
        finally:
            os.close(terminal)
            os.close(controller)
        if result.rc != 2 or "standard input is a terminal" not in result.err:
            fail(f"validate with a terminal for input: exit {result.rc}\n{result.err}")
    return f"{len(cases)} inputs, 3 unreadable catalogues"
