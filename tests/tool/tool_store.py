"""The store: runs, the exact trace back out, many writers at once, the
version 1 layout migrated, and files that are not stores left alone."""

import hashlib
import json
import os
import shutil
import sqlite3
import subprocess

from toolharness import Skip, expect_same, fail, read

APPLICATION_ID = 0x564C4D4B


def script(ctx, name):
    return ctx.path("tests", "tool", "scripts", name + ".jsonl")


def golden(ctx, name):
    return read(ctx.path("tests", "tool", "golden", name + ".jsonl"))


def runs(ctx, store):
    result = ctx.run("runs", "--format", "jsonl", store).expect(0, "runs")
    return [json.loads(line) for line in result.out.decode("utf-8").splitlines()]


def export(ctx, store, *run):
    args = ["export", store] + (["--run", str(run[0])] if run else [])
    return ctx.run(*args).expect(0, " ".join(args)).out


def pragma(path, name):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return db.execute(f"PRAGMA {name}").fetchone()[0]


def test_roundtrip(ctx):
    """run --store, then export, gives the bytes the run printed; each run is
    a row of runs and exports alone; a stopped run keeps its lines."""
    store = ctx.scratch("store.db")
    first = ctx.run("run", script(ctx, "kernel_loading"), "--store", store).expect(0, "run --store").out
    expect_same(first, export(ctx, store), "the export of a store written once")
    second = ctx.run("run", "-", "--store", store, stdin=read(script(ctx, "display"))).expect(0, "run - --store").out
    expect_same(first + second, export(ctx, store), "the export of a store written twice")
    expect_same(second, export(ctx, store, 2), "the export of run 2")
    stopped_script = ctx.scratch("stopped.jsonl")
    with open(stopped_script, "wb") as f:
        f.write(b'{"call":"BeginKernelLoadingActivity"}\n{"call":"EndKernelLoadingActivity"}\n{"call":0}\n')
    stopped = ctx.run("run", stopped_script, "--store", store)
    if stopped.rc != 2 or stopped.out.count(b"\n") != 2:
        fail(f"a malformed third line should stop the run with exit 2 after two lines (exit {stopped.rc})")
    expect_same(stopped.out, export(ctx, store, 3), "the export of a stopped run")
    demo = ctx.run("demo", "--store", store).expect(0, "demo --store")
    listed = runs(ctx, store)
    expected_sha = hashlib.sha256(read(script(ctx, "kernel_loading"))).hexdigest()
    platform = "windows-x86_64" if ctx.cross else "linux-x86_64"
    want = [
        {"run": 1, "subcommand": "run", "arguments": ["run", script(ctx, "kernel_loading"), "--store", store],
         "script": script(ctx, "kernel_loading"), "scriptSha256": expected_sha, "exitStatus": 0,
         "lines": first.count(b"\n"), "platform": platform},
        {"run": 2, "script": "-", "scriptSha256": hashlib.sha256(read(script(ctx, "display"))).hexdigest(),
         "exitStatus": 0, "lines": second.count(b"\n")},
        {"run": 3, "script": stopped_script, "scriptSha256": hashlib.sha256(read(stopped_script)).hexdigest(),
         "exitStatus": 2, "lines": 2},
        {"run": 4, "subcommand": "demo", "exitStatus": 0},
    ]
    if len(listed) != len(want):
        fail(f"expected {len(want)} runs, the store lists {len(listed)}:\n{listed}")
    for row, expected in zip(listed, want):
        for key, value in expected.items():
            if row.get(key) != value:
                fail(f"run {row.get('run')}: {key} is {row.get(key)!r}, expected {value!r}\n{row}")
        for key in ("started", "ended", "hostVersion", "moduleVersion"):
            if not row.get(key):
                fail(f"run {row['run']} has no {key}: {row}")
        if not row["started"] <= row["ended"]:
            fail(f"run {row['run']} ends before it starts: {row}")
    if not listed[3]["script"].endswith("session.jsonl") or len(demo.out) == 0:
        fail(f"the demo's run should name its script: {listed[3]}")
    table = ctx.run("runs", store).expect(0, "runs").out.decode("utf-8").splitlines()
    if len(table) != 5 or not table[1].split()[0] == "1" or " 2  " not in table[3]:
        fail("runs should list one line per run under a heading:\n" + "\n".join(table))
    missing = ctx.run("export", store, "--run", "9")
    if missing.rc != 2 or "has no run 9" not in missing.err:
        fail(f"export --run of a missing run: exit {missing.rc}\n{missing.err}")
    return f"{len(listed)} runs round trip"


def test_concurrent_writers(ctx):
    """Four writers at once on one store, first a new one, then again on the
    store they made: every run exports exactly its own trace, and every line
    has its own sequence number."""
    store = ctx.scratch("shared.db")
    names = ["session_aggregates", "display", "numbers", "gpu_inventory"]
    total = 0
    for round_number in (1, 2):
        processes = []
        for name in names:
            out = open(ctx.scratch(f"{name}-{round_number}.out"), "wb")
            err = open(ctx.scratch(f"{name}-{round_number}.err"), "wb")
            processes.append((name, ctx.start("run", script(ctx, name), "--store", store, stdout=out, stderr=err),
                              out, err))
        for name, process, out, err in processes:
            code = process.wait(timeout=600)
            out.close()
            err.close()
            if code != 0:
                fail(f"round {round_number}: writer {name} exited {code}:\n{read(err.name).decode()}")
        listed = runs(ctx, store)[4 * (round_number - 1):]
        if sorted(os.path.basename(row["script"]) for row in listed) != sorted(n + ".jsonl" for n in names):
            fail(f"round {round_number}: the store should hold one new run per writer:\n{listed}")
        for row in listed:
            name = os.path.basename(row["script"])[:-len(".jsonl")]
            expected = read(os.path.join(ctx.work, f"{name}-{round_number}.out"))
            expect_same(golden(ctx, name), expected, f"the trace of writer {name}")
            expect_same(expected, export(ctx, store, row["run"]), f"the export of writer {name}'s run")
            written = expected.count(b"\n")
            if row["lines"] != written:
                fail(f"run {row['run']} counts {row['lines']} lines, it wrote {written}")
            total += written
    if export(ctx, store).count(b"\n") != total:
        fail("the whole export should hold every run's lines once")
    return f"2 rounds of 4 writers, {total} lines"


def fixture_trace(ctx, name):
    """What a store fixture holds: the trace it was made from, kept beside it
    so that the golden traces may change."""
    return read(ctx.path("tests", "tool", "fixtures", name + ".jsonl"))


def test_version1_store(ctx):
    """A store made by the version 1 layout: read as one run without being
    changed; opened for writing, migrated, its lines run 1."""
    fixture = ctx.path("tests", "tool", "fixtures", "store-v1.db")
    old_trace = fixture_trace(ctx, "store-v1")
    store = ctx.scratch("v1.db")
    shutil.copyfile(fixture, store)
    expect_same(old_trace, export(ctx, store), "the export of a version 1 store")
    listed = runs(ctx, store)
    if [(r["run"], r["lines"], r["started"], r["exitStatus"]) for r in listed] != [(1, 26, None, None)]:
        fail(f"a version 1 store should read as one run of 26 lines:\n{listed}")
    if read(store) != read(fixture):
        fail("reading a version 1 store changed it")
    new = ctx.run("run", script(ctx, "numbers"), "--store", store).expect(0, "run --store on a version 1 store").out
    if pragma(store, "user_version") != 3 or pragma(store, "application_id") != APPLICATION_ID:
        fail("the migrated store should be version 3 with the store's application id")
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
        timed = db.execute("SELECT COUNT(*), MIN(seq) FROM line_times").fetchone()
    if timed != (new.count(b"\n"), 27):
        fail(f"only the new run's lines should have times (seq 27 on): {timed}")
    expect_same(old_trace, export(ctx, store, 1), "run 1 of the migrated store")
    expect_same(new, export(ctx, store, 2), "run 2 of the migrated store")
    expect_same(old_trace + new, export(ctx, store), "the export of the migrated store")
    with sqlite3.connect(store) as db:
        if db.execute("PRAGMA integrity_check").fetchone()[0] != "ok":
            fail("the migrated store fails its integrity check")
        names = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE name LIKE 'v1_%'")}
        if names:
            fail(f"the migration left tables behind: {names}")
    return "migrated"


def make_sqlite(path, statements):
    with sqlite3.connect(path) as db:
        for statement in statements:
            db.execute(statement)
    sqlite3.connect(path).close()


def test_refused_files(ctx):
    """Files that are not a store of a version this build reads are refused,
    byte for byte unchanged."""
    foreign = ctx.scratch("foreign.db")
    make_sqlite(foreign, ["CREATE TABLE notes(text)", "INSERT INTO notes VALUES('mine')"])
    empty_foreign = ctx.scratch("empty-but-versioned.db")
    make_sqlite(empty_foreign, ["PRAGMA user_version = 7"])
    newer = ctx.scratch("newer.db")
    make_sqlite(newer, [f"PRAGMA application_id = {APPLICATION_ID}", "PRAGMA user_version = 4",
                        "CREATE TABLE runs(id)"])
    other_app = ctx.scratch("other-app.db")
    make_sqlite(other_app, ["PRAGMA application_id = 1", "CREATE TABLE events(seq)"])
    text = ctx.scratch("text.db")
    with open(text, "wb") as f:
        f.write(b"not a database at all, and long enough to have a header of sorts\n" * 4)
    cases = [
        (foreign, "not a Velmark store"),
        (empty_foreign, "not a Velmark store"),
        (newer, "the store has version 4; this velmark-host reads versions 1 to 3"),
        (other_app, "not a Velmark store"),
        (text, "file is not a database"),
    ]
    for path, fragment in cases:
        before = read(path)
        for args in (["run", script(ctx, "numbers"), "--store", path], ["demo", "--store", path],
                     ["export", path], ["runs", path]):
            result = ctx.run(*args)
            if result.rc != 2 or fragment not in result.err or not result.err.startswith("velmark-host: "):
                fail(f"{' '.join(args)}: exit {result.rc}, expected 2 and {fragment!r}:\n{result.err}")
            if result.out:
                fail(f"{' '.join(args)}: a refused store should run nothing, got:\n{result.out[:500]!r}")
        if read(path) != before:
            fail(f"{os.path.basename(path)} was changed")
        for suffix in ("-wal", "-journal"):
            if os.path.exists(path + suffix) and os.path.getsize(path + suffix) > 0:
                fail(f"{os.path.basename(path)}{suffix} was written")
    empty = ctx.run("run", script(ctx, "numbers"), "--store", "")
    if empty.rc != 2 or "--store: the path is empty" not in empty.err:
        fail(f"--store '': exit {empty.rc}\n{empty.err}")
    missing = ctx.run("export", os.path.join(ctx.work, "none.db"))
    reason = "(File not found)" if ctx.cross else "(No such file or directory)"
    if missing.rc != 2 or reason not in missing.err:
        fail(f"export of a missing store should give the system's reason:\n{missing.err}")
    if not ctx.cross:
        # A name beginning "file:" is a file name, not an SQLite URI.
        cwd = os.getcwd()
        os.chdir(ctx.work)
        try:
            ctx.scratch("file:plain.db")
            ctx.run("run", script(ctx, "numbers"), "--store", "file:plain.db?mode=memory").expect(0, "file: store")
            if not os.path.exists(os.path.join(ctx.work, "file:plain.db?mode=memory")):
                fail("--store file:plain.db?mode=memory should make a file of that name")
        finally:
            os.chdir(cwd)
    return f"{len(cases)} files refused unchanged"


def test_windows_store_on_linux(ctx):
    """A store written by the Windows build exports on Linux as the bytes the
    Windows build printed."""
    if not ctx.cross:
        raise Skip("for the Windows build")
    if not ctx.linux_tool or not os.path.exists(ctx.linux_tool):
        if os.environ.get("CI") in ("1", "true"):
            fail(f"the Linux velmark-host ({ctx.linux_tool}) is needed: build the default preset first")
        raise Skip(f"no Linux velmark-host at {ctx.linux_tool}")
    store = ctx.scratch("windows.db")
    trace = ctx.run("run", script(ctx, "session_aggregates"), "--store", store).expect(0, "run --store").out
    trace += ctx.run("demo", "--format", "jsonl", "--store", store).expect(0, "demo --store").out
    linux = subprocess.run([ctx.linux_tool, "export", store], capture_output=True)
    if linux.returncode != 0:
        fail(f"the Linux export exited {linux.returncode}:\n{linux.stderr.decode()}")
    expect_same(trace, linux.stdout, "the Linux export of the Windows store")
    listed = json.loads(subprocess.run([ctx.linux_tool, "runs", "--format", "jsonl", store],
                                       capture_output=True).stdout.decode().splitlines()[0])
    if listed["platform"] != "windows-x86_64":
        fail(f"the run should name its platform: {listed}")
    return f"{len(trace)} bytes"


def test_windows_fixture(ctx):
    """A store the Windows build wrote (tests/tool/fixtures/store-windows.db)
    reads here as the trace it printed."""
    store = ctx.scratch("windows.db")
    shutil.copyfile(ctx.path("tests", "tool", "fixtures", "store-windows.db"), store)
    expect_same(fixture_trace(ctx, "store-windows"), export(ctx, store), "the export of the Windows store")
    listed = runs(ctx, store)
    if [(r["run"], r["platform"], r["exitStatus"]) for r in listed] != [(1, "windows-x86_64", 0)]:
        fail(f"the Windows store should hold one run of the Windows build: {listed}")
    return "read"


def test_store_write_failure(ctx):
    """A store that stops taking lines mid-run (its file may grow no further)
    makes the run exit 1 with the store's reason; what it holds is the start
    of the trace, with no hole."""
    import resource
    import signal

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (300 << 10, 300 << 10))

    if ctx.cross:
        # The limit reaches the Windows program through Wine, whose writes then
        # fail as on a full disk. A Wine server started under the limit would
        # keep it: have the one of this run started first.
        ctx.run("--version").expect(0, "--version")
    # Per line, the demo outgrows 300 KiB; in batches, a longer session does
    # (where the batches end depends on the time the lines take; the store
    # holds whole batches, a start of the trace, either way).
    long_script = ctx.scratch("long.jsonl")
    with open(long_script, "wb") as f:
        f.write(b'{"call":"LogTDREvent","args":{"errorCode":-5,"errorDescription":"driver stopped"}}\n' * 6000)
    shown = []
    for name, args in (("line", ["demo", "--format", "jsonl", "--sync", "line"]), ("batch", ["run", long_script])):
        store = ctx.scratch(f"small-{name}.db")
        result = ctx.run(*args, "--store", store, preexec_fn=small_files)
        if result.rc != 1 or f"velmark-host: the store {store} stopped taking lines: " not in result.err:
            fail(f"{name}: a store that cannot grow: exit {result.rc}, expected 1 and the store's reason:\n{result.err}")
        stored = export(ctx, store)
        if not stored or not result.out.startswith(stored) or len(stored) >= len(result.out):
            fail(f"{name}: the store should hold the start of the trace ({len(stored)} of {len(result.out)} bytes)")
        listed = runs(ctx, store)
        if listed[0]["exitStatus"] != 1 or listed[0]["lines"] != stored.count(b"\n"):
            fail(f"{name}: the run should be recorded with exit status 1 and the lines it holds: {listed}")
        shown.append(f"{name}: {len(stored)} of {len(result.out)} bytes stored")
    return ", ".join(shown)


def test_version2_store(ctx):
    """A store of the version 2 layout (no line times): read as it is;
    opened for writing, migrated in place, its runs unchanged and only the new
    run's lines timed."""
    store = ctx.scratch("v2.db")
    old = ctx.run("run", script(ctx, "kernel_loading"), "--store", store).expect(0, "run --store").out
    with sqlite3.connect(store) as db:
        db.execute("DROP TABLE line_times")
        db.execute("PRAGMA user_version = 2")
    before = read(store)
    expect_same(old, export(ctx, store), "the export of a version 2 store")
    check = ctx.run("check", store).expect(0, "check of a version 2 store").out.decode()
    if "a whole store of version 2, 1 run" not in check:
        fail(f"check should call the store a whole store of version 2: {check}")
    if read(store) != before:
        fail("reading a version 2 store changed it")
    new = ctx.run("run", script(ctx, "numbers"), "--store", store).expect(0, "run --store on a version 2 store").out
    if pragma(store, "user_version") != 3:
        fail("the migrated store should be version 3")
    expect_same(old + new, export(ctx, store), "the export of the migrated store")
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
        untimed = db.execute("SELECT COUNT(*) FROM line_times WHERE seq < ?", (old.count(b"\n") + 1,)).fetchone()[0]
        timed = db.execute("SELECT COUNT(*) FROM line_times").fetchone()[0]
    if untimed != 0 or timed != new.count(b"\n"):
        fail(f"only the new run's lines should have times: {timed} timed, {untimed} of the old run")
    # The OTLP windows of an untimed run: the first of each metric spans the
    # run, the later ones are empty, at its end; no two overlap.
    aggregates = ctx.scratch("v2-aggregates.db")
    ctx.run("run", script(ctx, "session_aggregates"), "--store", aggregates).expect(0, "run --store")
    with sqlite3.connect(aggregates) as db:
        db.execute("DROP TABLE line_times")
        db.execute("PRAGMA user_version = 2")
    run = runs(ctx, aggregates)[0]
    otlp = ctx.run("export", aggregates, "--format", "otlp").expect(0, "export --format otlp").out
    windows = {}
    for line in otlp.decode("utf-8").splitlines():
        for resource in json.loads(line).get("resourceMetrics", []):
            for scope in resource["scopeMetrics"]:
                for metric in scope["metrics"]:
                    for kind in ("sum", "gauge"):
                        for point in metric.get(kind, {}).get("dataPoints", [])[:1]:
                            windows.setdefault(metric["name"], []).append(
                                (int(point.get("startTimeUnixNano", point["timeUnixNano"])), int(point["timeUnixNano"])))
    start, end = utc_nanos(run["started"]), utc_nanos(run["ended"])
    sums = {name: w for name, w in windows.items() if not name.startswith("velmark.session.")}
    if not sums or not any(len(w) > 1 for w in sums.values()):
        fail(f"the run should report some metric more than once: {windows}")
    for name, found in sums.items():
        if found != [(start, end)] + [(end, end)] * (len(found) - 1):
            fail(f"{name}: windows {found}, expected the run ({start}, {end}) and then empty ones at its end")
    return "migrated"


def utc_nanos(text):
    """Nanoseconds since 1970 of a store's UTC text, 2026-12-24T11:20:07.125Z."""
    import datetime
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return (int(moment.replace(microsecond=0).timestamp()) * 1000 + moment.microsecond // 1000) * 1000000


def test_killed_writer(ctx):
    """A writer killed with SIGKILL (on Windows: TerminateProcess) mid-run:
    the lines it committed are intact and read back as the start of its
    trace, the store is whole and the run is unfinished (no end, no exit
    status)."""
    import signal
    import time

    store = ctx.scratch("killed.db")
    # On Windows the launcher ends the tool once this file exists.
    terminate = ctx.scratch("terminate-now")
    # The script is read in pieces of 64 KiB: the first piece, padded with
    # blank lines, runs while the writer waits for the second.
    first = read(script(ctx, "numbers"))
    padding = 65536 - len(first) % 65536
    first += (b" " * 79 + b"\n") * (padding // 80) + b" " * (padding % 80 - 1) + b"\n"
    first_trace = golden(ctx, "numbers")
    command = ctx.command(["run", "-", "--store", store], ["--terminate-when", terminate] if ctx.cross else None)
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        process.stdin.write(first)
        process.stdin.flush()
        printed = b""
        while len(printed) < len(first_trace):
            chunk = process.stdout.read1(65536)
            if not chunk:
                fail(f"the writer ended early: {process.stderr.read().decode()}")
            printed += chunk
        expect_same(first_trace, printed, "the trace printed before the kill")
        # The lines printed are committed within the batch interval; wait
        # for that (a wait, not a measurement).
        deadline = time.monotonic() + 120
        while True:
            if os.path.exists(store):
                try:
                    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
                        row = db.execute("SELECT lines_written FROM runs WHERE id = 1").fetchone()
                    if row and row[0] == first_trace.count(b"\n"):
                        break
                except sqlite3.Error:
                    pass
            if time.monotonic() > deadline:
                fail("the printed lines were never committed")
            time.sleep(0.01)
        # More lines in flight, then the kill.
        process.stdin.write(read(script(ctx, "display")))
        process.stdin.flush()
        if ctx.cross:
            open(terminate, "wb").close()
            # Standard input stays open until the launcher has ended the tool:
            # its end would let the tool finish on its own.
            process.wait(timeout=120)
        else:
            process.send_signal(signal.SIGKILL)
        rest, _ = process.communicate()
        if process.returncode != (137 if ctx.cross else -signal.SIGKILL):
            fail(f"the writer should have been killed, not ended with exit status {process.returncode}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    printed += rest
    stored = export(ctx, store)
    if not stored.startswith(first_trace) or not printed.startswith(stored):
        fail(f"the store should hold the committed lines and nothing the trace lacks ({len(stored)} bytes)")
    ctx.run("check", store).expect(0, "check of the killed writer's store")
    listed = runs(ctx, store)
    if len(listed) != 1 or listed[0]["exitStatus"] is not None or listed[0]["ended"] is not None:
        fail(f"the killed run should be unfinished: {listed}")
    if listed[0]["lines"] != stored.count(b"\n"):
        fail(f"the run should count the lines it holds: {listed}")
    kept = stored.count(b"\n")
    return f"{kept} lines kept"


def test_script_hashes(ctx):
    """The run's script hash is the SHA-256 of the script's bytes, for the
    lengths where the hash's padding changes shape, from a file and from
    standard input."""
    store = ctx.scratch("hashes.db")
    lengths = [0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 65535, 65536, 65537, 200000]
    expected = []
    for length in lengths:
        # Blank lines only: a valid script of exactly `length` bytes.
        text = (b" " * 79 + b"\n") * (length // 80) + b" " * (length % 80)
        path = ctx.scratch(f"blank-{length}.jsonl")
        with open(path, "wb") as f:
            f.write(text)
        ctx.run("run", path, "--store", store).expect(0, f"a blank script of {length} bytes")
        ctx.run("run", "-", "--store", store, stdin=text).expect(0, f"{length} blank bytes on standard input")
        expected += [hashlib.sha256(text).hexdigest()] * 2
    got = [row["scriptSha256"] for row in runs(ctx, store)]
    for length, want, have in zip([n for n in lengths for _ in (0, 1)], expected, got):
        if want != have:
            fail(f"a script of {length} bytes: hash {have}, expected {want}")
    return f"{len(lengths)} lengths"


def documented_layout(ctx):
    """The tables of docs/velmark-host.md's layout, each with its columns in
    order, as the table in the docs lists them."""
    import re
    tables = {}
    with open(ctx.path("docs", "velmark-host.md"), encoding="utf-8") as f:
        for line in f:
            row = re.match(r"\| `([a-z_]+)` \| (.+?) \| .+ \|$", line.rstrip("\n"))
            if row:
                tables[row.group(1)] = [re.match(r"\s*`([a-z0-9_]+)`", part).group(1)
                                        for part in row.group(2).split(",")]
    return tables


def test_layout_documented(ctx):
    """docs/velmark-host.md describes the layout a store has: every table and
    column, in order, and each line table's index by run."""
    store = ctx.scratch("layout.db")
    ctx.run("run", script(ctx, "numbers"), "--store", store).expect(0, "run --store")
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
        made = {name: [column[1] for column in db.execute(f'PRAGMA table_info("{name}")')]
                for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        indexes = {(name, table): [column[2] for column in db.execute(f'PRAGMA index_info("{name}")')]
                   for name, table in db.execute("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' "
                                                 "AND sql IS NOT NULL")}
    sqlite3.connect(store).close()
    documented = documented_layout(ctx)
    if documented != made:
        fail(f"docs/velmark-host.md lists the tables\n  {documented}\nbut a store has\n  {made}")
    line_tables = [name for name, columns in made.items() if columns[:2] == ["seq", "run_id"]]
    expected = {(f"{name}_by_run", name): ["run_id", "seq"] for name in line_tables}
    if indexes != expected or len(line_tables) != 7:
        fail(f"each of the 7 line tables should have its index <table>_by_run(run_id, seq): {indexes}")
    return f"{len(made)} tables as documented"


def test_call_lines_not_kept(ctx):
    """run --calls --store keeps the outputs and answers only: the run's export and its line count are those of
    the trace without its call lines."""
    store = ctx.scratch("calls.db")
    traced = ctx.run("run", "--calls", script(ctx, "sniffer_retry"), "--store", store).expect(0, "run --calls").out
    plain = b"".join(line for line in traced.splitlines(keepends=True) if not line.startswith(b'{"type":"call",'))
    if plain == traced:
        fail("run --calls wrote no call lines")
    expect_same(plain, export(ctx, store), "the export of a run with call lines")
    counted, lines = runs(ctx, store)[0]["lines"], plain.count(b"\n")
    if counted != lines:
        fail(f"the run counts {counted} lines, its trace {lines} outputs and answers")
