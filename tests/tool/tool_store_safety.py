"""A store is never crashed on, written over, or written into when damaged:
stores that are not whole, outputs aimed at a store's own files or at any
input by any name, files that are no regular file, a damaged store, stored
values that are not one JSON value or not of their column's type, counts
that do not add up, a closed standard output, and the version 1 layout's
migration checked column by column."""

import hashlib
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys

from toolharness import fail, read

APPLICATION_ID = 0x564C4D4B


def script(ctx, name):
    return ctx.path("tests", "tool", "scripts", name + ".jsonl")


def sha256(path):
    """The file's SHA-256; None for no file or an empty one (SQLite makes an
    empty -wal when it opens a store in WAL mode, and removes it)."""
    return hashlib.sha256(read(path)).hexdigest() if os.path.exists(path) and os.path.getsize(path) > 0 else None


def make_store(ctx, name, *scripts):
    store = ctx.scratch(name)
    for each in scripts or ("kernel_loading",):
        ctx.run("run", script(ctx, each), "--store", store).expect(0, f"run {each} --store")
    return store


def alter(store, statements):
    """Runs SQL on the store and folds its write-ahead log back into the
    file, so that the file's bytes are the whole store."""
    db = sqlite3.connect(store)
    try:
        for statement in statements:
            db.execute(statement)
        db.commit()
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    finally:
        db.close()


def expect_refused(ctx, what, args, rc, fragment, store, stdout=None, where="err"):
    """Runs `args`; expects exit `rc`, `fragment` in standard error (or
    output), and the store's files byte for byte as they were."""
    before = {suffix: sha256(store + suffix) for suffix in ("", "-wal")}
    result = ctx.run(*args, stdout=stdout)
    text = result.err if where == "err" else result.out.decode("utf-8", "replace")
    if result.rc != rc or fragment not in text:
        fail(f"{what}: velmark-host {' '.join(map(str, args))}: exit {result.rc}, expected {rc} and {fragment!r}:\n"
             f"stdout: {result.out[:400]!r}\nstderr: {result.err}")
    after = {suffix: sha256(store + suffix) for suffix in ("", "-wal")}
    if after != before:
        fail(f"{what}: velmark-host {' '.join(map(str, args))} changed the store: {before} became {after}")
    return result


def reading_commands(ctx, store):
    return [["export", store], ["export", store, "--run", "1"], ["export", store, "--format", "otlp"],
            ["runs", store], ["report", store], ["run", script(ctx, "numbers"), "--store", store]]


def test_incomplete_stores(ctx):
    """A store that is not whole (a table missing, a column renamed, only its
    marks set) is refused by every command that opens it, exit 2, with a
    message naming the store and the table; check says the same."""
    # name, how the store is made incomplete, the message fragment
    cases = [
        ("a table dropped", ["DROP TABLE tasks"], "the table tasks is missing"),
        ("a line table dropped", ["DROP TABLE event_items"], "the table event_items is missing"),
        ("a column renamed", ["ALTER TABLE results RENAME COLUMN value_json TO value"],
         "the table results has the columns (seq,run_id,call,value), not (seq,run_id,call,value_json)"),
        ("runs dropped", ["DROP TABLE runs"], "the table runs is missing"),
    ]
    count = 0
    for name, statements, fragment in cases:
        store = make_store(ctx, "incomplete.db")
        alter(store, statements)
        for args in reading_commands(ctx, store):
            expect_refused(ctx, name, args, 2, f"the store {store}: the store is not whole: {fragment}", store)
            count += 1
        expect_refused(ctx, name, ["check", store], 2, f"{store}: {fragment}", store, where="out")
    marks_only = ctx.scratch("marks-only.db")
    alter(marks_only, [f"PRAGMA application_id = {APPLICATION_ID}", "PRAGMA user_version = 2"])
    for args in reading_commands(ctx, marks_only):
        expect_refused(ctx, "only the marks set", args, 2, "the table activities is missing", marks_only)
        count += 1
    return f"{count} commands refused incomplete stores"


def test_outputs_onto_store(ctx):
    """--output, --otlp and standard output aimed at a store's own files (by
    name, through a hard link, its -wal) are refused, exit 2, before
    anything is written."""
    store = make_store(ctx, "target.db", "kernel_loading", "display")
    link = ctx.scratch("link-to-target.db")
    os.link(store, link)
    # name, arguments, the file standard output is appended to (or None)
    cases = [
        ("report --output onto the store", ["report", store, "--output", store], None),
        ("report --output onto a hard link", ["report", store, "--output", link], None),
        ("report --output onto its -wal", ["report", store, "--output", store + "-wal"], None),
        ("run --otlp onto the store", ["run", script(ctx, "numbers"), "--store", store, "--otlp", store], None),
        ("run --otlp onto its -shm", ["run", script(ctx, "numbers"), "--store", store, "--otlp", store + "-shm"], None),
        ("run with standard output on the store", ["run", script(ctx, "numbers"), "--store", store], store),
        ("demo with standard output on a link", ["demo", "--store", store], link),
        ("export into the store", ["export", store], store),
        ("runs into the store", ["runs", store], store),
        ("report into the store", ["report", store], store),
        ("check into the store", ["check", store], store),
    ]
    for name, args, stdout in cases:
        if stdout is None:
            expect_refused(ctx, name, args, 2, "is the store's own file", store)
        else:
            with open(stdout, "ab") as out:
                expect_refused(ctx, name, args, 2, "standard output is the store's own file", store, stdout=out)
    ctx.run("check", store).expect(0, "check after every refusal")
    # A new store and --otlp of the same name, neither there yet.
    fresh = ctx.scratch("fresh.db")
    expect_refused(ctx, "a new store named as --otlp", ["run", script(ctx, "numbers"), "--store", fresh, "--otlp",
                                                        fresh], 2, "is the store's own file", fresh)
    if os.path.exists(fresh):
        fail("the refused run created the store")
    return f"{len(cases) + 1} outputs onto a store refused"


def run_bounded(ctx, args, stdout=None, timeout=60):
    """Runs the tool; a command that does not answer within `timeout`
    seconds has hung, which is a failure."""
    try:
        return ctx.run(*args, stdout=stdout, timeout=timeout)
    except subprocess.TimeoutExpired:
        fail(f"velmark-host {' '.join(map(str, args))} hung: no answer within {timeout} s")


def test_aliased_outputs(ctx):
    """No output lands on an input or another output by any name: the script,
    a hard link of it, /proc/self/fd/N, a store through a symbolic link and
    its side files beside the real file, standard output on a script, a trace
    or a catalogue. Each is refused, exit 2, with the store's files and every
    input byte for byte as they were."""
    linux = not ctx.cross
    sc = ctx.scratch("sc.jsonl")
    shutil.copyfile(script(ctx, "kernel_loading"), sc)
    hard = ctx.scratch("sc-hard.jsonl")
    os.link(sc, hard)
    store = make_store(ctx, "real.db")
    link = ctx.scratch("link.db")
    os.symlink(store, link)
    out = ctx.scratch("out.jsonl")
    demo = os.path.join(os.path.dirname(ctx.tool), "session.jsonl")
    trace = ctx.scratch("trace.jsonl")
    shutil.copyfile(ctx.path("tests", "tool", "golden", "numbers.jsonl"), trace)
    catalogue = ctx.scratch("catalogue.json")
    shutil.copyfile(ctx.path("catalog", "velmark-catalog.json"), catalogue)
    watched = [sc, store, store + "-wal", demo, trace, catalogue]
    # name, arguments, the file standard output is appended to (or None),
    # whether a connection holds the store open (its -wal there), Linux only
    cases = [
        ("the script as --otlp", ["run", sc, "--otlp", sc], None, False, False),
        ("a hard link of the script as --otlp", ["run", sc, "--otlp", hard], None, False, False),
        ("the script as --store", ["run", sc, "--store", sc], None, False, False),
        ("the script as --store and --otlp", ["run", sc, "--store", store, "--otlp", hard], None, False, False),
        ("standard output appended to the script", ["run", sc], sc, False, False),
        ("standard output on the --otlp file", ["run", sc, "--otlp", out], out, False, False),
        ("validate's findings appended to the trace", ["validate", "--coverage", trace], trace, False, False),
        ("catalog diff appended to a catalogue", ["catalog", "diff", catalogue, catalogue], catalogue, False, False),
        ("the store through a link, --otlp the real file", ["run", sc, "--store", link, "--otlp", store], None, False,
         False),
        ("the store through a link, --otlp its -wal beside the real file",
         ["run", sc, "--store", link, "--otlp", store + "-wal"], None, False, True),
        ("report through a link, --output the real -wal of a store in use",
         ["report", link, "--output", store + "-wal"], None, True, True),
        ("the store's -wal in use as the script", ["run", store + "-wal", "--store", store], None, True, False),
        ("the script through /proc/self/fd/3", ["run", sc, "--otlp", "/proc/self/fd/3"], None, False, True),
        ("demo --otlp /proc/self/fd/3", ["demo", "--otlp", "/proc/self/fd/3"], None, False, True),
    ]
    cases += [(f"--otlp /proc/self/fd/{n} beside a store", ["run", sc, "--store", store, "--otlp", f"/proc/self/fd/{n}"],
               None, False, True) for n in range(3, 10)]
    refused = 0
    for name, args, stdout, in_use, linux_only in cases:
        if linux_only and not linux:
            continue  # /proc, and SQLite's side files beside the given name on Windows
        holder = sqlite3.connect(store) if in_use else None
        if holder:
            holder.execute("SELECT COUNT(*) FROM runs").fetchone()
        before = {path: sha256(path) for path in watched}
        try:
            if stdout:
                with open(stdout, "ab") as target:
                    result = run_bounded(ctx, args, stdout=target)
            else:
                result = run_bounded(ctx, args)
        finally:
            if holder:
                holder.close()
        after = {path: sha256(path) for path in watched}
        if result.rc != 2 or not result.err.startswith("velmark-host: ") or (
                "nothing was written" not in result.err and "/proc/self/fd/" not in result.err):
            fail(f"{name}: velmark-host {' '.join(args)}: exit {result.rc}, expected 2 and a refusal:\n{result.err}")
        if after != before:
            fail(f"{name}: velmark-host {' '.join(args)} changed a file: {before} became {after}")
        refused += 1
    ctx.run("check", store).expect(0, "check after every refusal")
    expect_runs = ctx.run("runs", "--format", "jsonl", store).expect(0, "runs").out.decode().splitlines()
    if len(expect_runs) != 1:
        fail(f"a refused run should record nothing in the store: {expect_runs}")
    return f"{refused} aliased outputs refused"


def test_files_not_regular(ctx):
    """A FIFO, a socket, a directory or a device as a store or a script is
    refused at once, exit 2, saying what it is; a directory on standard
    input too. Nothing waits: a hang is a failure."""
    fifo = ctx.scratch("fifo")
    directory = os.path.join(ctx.work, "directory")
    os.makedirs(directory, exist_ok=True)
    os.mkfifo(fifo)
    sock = ctx.scratch("socket")
    bound = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    bound.bind(sock)
    if ctx.cross:
        # Windows programs under Wine see a FIFO or a socket as a file they
        # cannot open as one; Windows' own devices are known by their names.
        files = [("a directory", directory), ("a special file", fifo), ("a special file", sock), ("a device", "NUL")]
    else:
        files = [("a directory", directory), ("a FIFO", fifo), ("a socket", sock), ("a device", "/dev/null")]
    count = 0
    for kind, path in files:
        commands = [["check", path], ["runs", path], ["export", path], ["report", path],
                    ["run", script(ctx, "numbers"), "--store", path], ["demo", "--store", path], ["run", path]]
        for args in commands:
            result = run_bounded(ctx, args, timeout=30)
            text = result.out.decode("utf-8", "replace") + result.err
            if result.rc != 2 or f"is {kind}, not a regular file" not in text:
                fail(f"{kind}: velmark-host {' '.join(args)}: exit {result.rc}, expected 2 and what it is:\n{text}")
            count += 1
    fd = os.open(directory, os.O_RDONLY)
    try:
        result = subprocess.run(ctx.command(["run", "-"]), stdin=fd, capture_output=True, timeout=30)
    finally:
        os.close(fd)
    if result.returncode != 2 or b"standard input is a directory" not in result.stderr:
        fail(f"run - < DIR: exit {result.returncode}, expected 2:\n{result.stderr.decode()}")
    return f"{count + 1} files that are no regular file refused"


def test_short_files(ctx):
    """A file too short to be SQLite (less than its smallest page, 512
    bytes) is no store: refused unchanged like any other file that is not
    one; SQLite itself would take it as an empty database and make it one."""
    cases = [b"x", b"SQ", b"\0" * 10, b"SQLite format 3", b"SQLite format 3\0", b"SQLite format 3\0" + b"\0" * 495]
    count = 0
    for content in cases:
        path = ctx.scratch("short.db")
        with open(path, "wb") as f:
            f.write(content)
        for args in (["run", script(ctx, "numbers"), "--store", path], ["export", path], ["runs", path]):
            expect_refused(ctx, f"a file of {content!r}", args, 2, "file is not a database", path)
            count += 1
        expect_refused(ctx, f"check of {content!r}", ["check", path], 2, f"{path}: file is not a database", path,
                       where="out")
        if read(path) != content:
            fail(f"the file of {content!r} was changed")
    return f"{count} commands refused {len(cases)} short files"


def invert_middle(path, size=4096):
    length = os.path.getsize(path)
    invert_page(path, (length // 2) // size, size)


def invert_page(path, index, size=4096):
    """Inverts the page at `index` (0 for the file's first)."""
    with open(path, "r+b") as f:
        f.seek(index * size)
        block = f.read(size)
        f.seek(index * size)
        f.write(bytes(b ^ 0xFF for b in block))


def middle_page_of(path, table):
    """The index of a page in the middle of those holding `table`'s rows."""
    db = sqlite3.connect(path)
    try:
        pages = [row[0] for row in db.execute("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' "
                                              "ORDER BY pageno", (table,))]
    finally:
        db.close()
    if not pages:
        fail(f"the store {path} has no page of {table}")
    return pages[len(pages) // 2] - 1


def test_damaged_store(ctx):
    """A store with 4 KiB inverted in its middle takes no line (exit 2, file
    unchanged); reading it fails with a message naming it; check reports the
    damage. The report reads the tables it counts (the line times and the
    indexes of the lines' parts are not among them): a damaged page of one
    of those stops it."""
    store = ctx.scratch("damaged.db")
    big = ctx.scratch("big.jsonl")
    with open(big, "wb") as f:
        for number in range(3000):
            f.write(b'{"call":"LogGPUSnifferFailure","args":{"errorType":"error %d","status":"failed",'
                    b'"contextSequence":1}}\n' % number)
    ctx.run("run", big, "--store", store).expect(0, "run of the big script")
    if os.path.getsize(store) < 64 << 10:
        fail(f"the store should span many pages, it has {os.path.getsize(store)} bytes")
    counted = ctx.scratch("damaged-counted.db")
    shutil.copyfile(store, counted)
    invert_middle(store)
    invert_page(counted, middle_page_of(counted, "event_items"))
    # arguments, exit status, fragment, the store
    cases = [
        (["run", script(ctx, "numbers"), "--store", store], 2, f"cannot open the store {store}: the store is damaged",
         store),
        (["demo", "--store", store], 2, f"cannot open the store {store}: the store is damaged", store),
        (["export", store], 2, f"cannot read the store {store}: ", store),
        (["report", counted], 2, f"cannot read the store {counted}: ", counted),
    ]
    for args, rc, fragment, damaged in cases:
        result = expect_refused(ctx, "a damaged store", args, rc, fragment, damaged)
        if args[0] in ("run", "demo") and result.out:
            fail(f"{' '.join(args)}: a refused store should run nothing, got {result.out[:200]!r}")
    check = expect_refused(ctx, "check of a damaged store", ["check", store], 2, f"{store}: ", store, where="out")
    if "whole" in check.out.decode():
        fail(f"check should not call a damaged store whole:\n{check.out.decode()}")
    return f"{len(cases) + 1} commands on a damaged store"


def test_stored_values(ctx):
    """export writes each stored answer as one JSON value: a crafted value
    that is not one is an error naming its row, white space between tokens
    is dropped, so export writes exactly lines_written lines."""
    # name, the stored value_json, exit status, what export writes for it or the message fragment
    cases = [
        ("a second line smuggled in", '1}\n{"type":"record","area":"A","name":"N","value":"V","detail":""', 2,
         "the results row of line 2 holds no single JSON value"),
        ("two values", "1 2", 2, "the results row of line 2 holds no single JSON value"),
        ("no value", "", 2, "the results row of line 2 holds no single JSON value"),
        ("white space between tokens", '[1,\n  {"a" : "b c"}\t]', 0, '"value":[1,{"a":"b c"}]}'),
        ("a string with an escaped line end", '"x\\ny"', 0, '"value":"x\\ny"}'),
    ]
    script_path = ctx.scratch("answers.jsonl")
    with open(script_path, "wb") as f:
        f.write(b'{"call":"BeginKernelLoadingActivity"}\n{"call":"Accumulator::GetGroupManager"}\n')
    for name, value, rc, expected in cases:
        store = ctx.scratch("values.db")
        ctx.run("run", script_path, "--store", store).expect(0, "run of the answers script")
        db = sqlite3.connect(store)
        db.execute("UPDATE results SET value_json = ? WHERE seq = 2", (value,))
        db.commit()
        db.close()
        result = ctx.run("export", store)
        text = result.out.decode("utf-8", "replace") if rc == 0 else result.err
        if result.rc != rc or expected not in text:
            fail(f"{name}: export exited {result.rc} (expected {rc} and {expected!r}):\n{text}")
        if rc == 0 and result.out.count(b"\n") != 2:
            fail(f"{name}: export should write the 2 lines written, wrote:\n{text}")
    return f"{len(cases)} stored values"


def test_new_store_said(ctx):
    """run says when it makes a file a store: a missing file, an empty one, an
    SQLite database with no tables and no marks; not when it adds a run."""
    blank = ctx.scratch("blank.db")
    alter(blank, ["PRAGMA page_size = 4096", "VACUUM"])
    empty = ctx.scratch("empty.db")
    open(empty, "wb").close()
    for store in (ctx.scratch("missing.db"), empty, blank):
        first = ctx.run("run", script(ctx, "numbers"), "--store", store).expect(0, "run --store")
        if f"velmark-host: created the store {store}\n" != first.err.replace("\r\n", "\n"):
            fail(f"run should say it created the store {store}, said:\n{first.err}")
        second = ctx.run("run", script(ctx, "numbers"), "--store", store).expect(0, "run --store again")
        if second.err:
            fail(f"a run added to a store should say nothing, said:\n{second.err}")
    return "3 new stores said"


def closed_pipe_run(ctx, args):
    """Runs the tool with standard output a pipe whose reader went away
    before the first write; answers its exit status and standard error."""
    err_path = ctx.scratch("pipe.err")
    read_end, write_end = os.pipe()
    os.close(read_end)
    with open(err_path, "wb") as err:
        try:
            process = subprocess.Popen(ctx.command(args), stdin=subprocess.DEVNULL, stdout=write_end, stderr=err)
        finally:
            os.close(write_end)
        code = process.wait(timeout=600)
    return code, read(err_path).decode("utf-8", "replace")


def test_closed_output(ctx):
    """A reader of standard output that went away ends a command quietly, as
    command-line tools end (SIGPIPE; 141 from Windows): no message, and a
    run stops at once, its end, status 141 and the lines it wrote committed."""
    closed = 141 if ctx.cross else -signal.SIGPIPE
    store = ctx.scratch("pipe.db")
    many = ctx.scratch("many.jsonl")
    with open(many, "wb") as f:
        f.write(b'{"call":"BeginKernelLoadingActivity"}\n{"call":"EndKernelLoadingActivity"}\n' * 5000)
    code, err = closed_pipe_run(ctx, ["run", many, "--store", store])
    if code != closed or err.replace("\r\n", "\n") != f"velmark-host: created the store {store}\n":
        fail(f"run into a closed pipe: exit {code}, expected {closed} and no message but the store's:\n{err}")
    listed = ctx.run("runs", "--format", "jsonl", store).expect(0, "runs").out.decode().splitlines()
    if len(listed) != 1 or '"exitStatus":141' not in listed[0] or '"ended":null' in listed[0]:
        fail(f"the run's end and status 141 should be recorded:\n{listed}")
    lines = int(listed[0].split('"lines":')[1].rstrip("}"))
    if not 1 <= lines <= 2:
        fail(f"the run should stop at the first line its reader did not take, it stored {lines} of 10000 lines")
    ctx.run("check", store).expect(0, "check of the stopped run's store")
    golden = ctx.path("tests", "tool", "golden", "demo_session.jsonl")
    commands = [["catalog", "show"], ["export", store], ["export", "--format", "otlp", store], ["runs", store],
                ["check", store], ["report", store], ["report", "--format", "html", store],
                ["validate", "--coverage", golden], ["--help"], ["demo"], ["probe", "--frames", "3"]]
    for args in commands:
        code, err = closed_pipe_run(ctx, args)
        if code != closed or "standard output" in err or "pipe" in err.lower():
            fail(f"velmark-host {' '.join(args)} into a closed pipe: exit {code}, expected {closed} quietly:\n{err}")
    return f"{len(commands) + 1} commands into a closed pipe"


# The version 1 layout, each table with its columns.
VERSION1 = {
    "events": "seq INTEGER PRIMARY KEY, domain TEXT, category TEXT, kind TEXT, event_name TEXT, policy INTEGER",
    "event_items": "event_id INTEGER, position INTEGER, item_group TEXT, key TEXT, value TEXT, privacy INTEGER, "
                   "PRIMARY KEY(event_id, position)",
    "records": "seq INTEGER PRIMARY KEY, area TEXT, name TEXT, value TEXT, detail TEXT",
    '"groups"': "seq INTEGER PRIMARY KEY, area TEXT, group_name TEXT, is_event_group INTEGER, event_name TEXT, "
                "detail TEXT",
    "group_pairs": "group_id INTEGER, position INTEGER, key TEXT, value TEXT, PRIMARY KEY(group_id, position)",
    "markers": "seq INTEGER PRIMARY KEY, key TEXT, value TEXT, has_second INTEGER, second TEXT",
    "activities": "seq INTEGER PRIMARY KEY, action TEXT, name TEXT",
    "tasks": "seq INTEGER PRIMARY KEY, executor TEXT, arg INTEGER",
    "results": "seq INTEGER PRIMARY KEY, call TEXT, value_json TEXT",
}
# A row for each table; every text differs from every other, so that a
# column moved to another place shows.
VERSION1_ROWS = {
    "events": [(1, "d-domain", "d-category", "d-kind", "d-event", 3)],
    "event_items": [(1, 0, "i-group", "i-key", "i-value", 2), (1, 1, "j-group", "j-key", "j-value", 0)],
    "records": [(2, "r-area", "r-name", "r-value", "r-detail")],
    '"groups"': [(3, "g-area", "g-name", 1, "g-event", "g-detail")],
    "group_pairs": [(3, 0, "p-key", "p-value")],
    "markers": [(4, "m-key", "m-value", 1, "m-second")],
    "activities": [(5, "begin", "a-name")],
    "tasks": [(6, "cpu-bound", 7)],
    "results": [(7, "c-call", '["c-value"]')],
}


def make_version1(path, extra=()):
    with sqlite3.connect(path) as db:
        for table, columns in VERSION1.items():
            db.execute(f"CREATE TABLE {table}({columns})")
            for row in VERSION1_ROWS[table]:
                db.execute(f"INSERT INTO {table} VALUES({','.join('?' * len(row))})", row)
        for statement in extra:
            db.execute(statement)
    sqlite3.connect(path).close()


def test_version1_migration(ctx):
    """Migrating a version 1 store keeps every column of every row in its
    place (each line becomes run 1); a version 1 file with an object of its
    own (an index, a view) is no store; a new store's first line is seq 1."""
    store = ctx.scratch("v1-rows.db")
    make_version1(store)
    with sqlite3.connect(store) as db:
        columns = {table: [row[1] for row in db.execute(f"PRAGMA table_info({table})")] for table in VERSION1}
    sqlite3.connect(store).close()
    ctx.run("run", script(ctx, "numbers"), "--store", store).expect(0, "run --store on a version 1 store")
    with sqlite3.connect(store) as db:
        for table, rows in VERSION1_ROWS.items():
            names = columns[table]
            line_table = names[0] == "seq"
            selected = ", ".join(names + (["run_id"] if line_table else []))
            order = "seq" if line_table else names[0] + ", position"
            migrated = db.execute(f"SELECT {selected} FROM {table} WHERE {'run_id = 1' if line_table else '1'} "
                                  f"ORDER BY {order}").fetchall()
            if not line_table:
                migrated = [row for row in migrated if row[0] <= 7]
            expected = [tuple(row) + ((1,) if line_table else ()) for row in rows]
            if migrated != expected:
                fail(f"the migrated rows of {table} differ:\n  expected {expected}\n  got      {migrated}")
        first_new = db.execute("SELECT MIN(seq) FROM (SELECT seq FROM records WHERE run_id = 2 UNION ALL "
                               "SELECT seq FROM results WHERE run_id = 2 UNION ALL SELECT seq FROM events "
                               "WHERE run_id = 2)").fetchone()[0]
        if first_new != 8:
            fail(f"the first line of run 2 should follow the migrated lines as seq 8, is {first_new}")
    sqlite3.connect(store).close()
    # name, the statement that adds an object of the file's own
    for name, statement in [("an index", "CREATE INDEX mine ON records(area)"),
                            ("a view", "CREATE VIEW mine AS SELECT area FROM records"),
                            ("a trigger", "CREATE TRIGGER mine AFTER INSERT ON tasks BEGIN SELECT 1; END")]:
        own = ctx.scratch("v1-own.db")
        make_version1(own, [statement])
        for args in (["run", script(ctx, "numbers"), "--store", own], ["export", own], ["check", own]):
            expect_refused(ctx, f"a version 1 file with {name}", args, 2, "not a Velmark store", own,
                           where="out" if args[0] == "check" else "err")
    fresh = ctx.scratch("first-seq.db")
    ctx.run("run", script(ctx, "numbers"), "--store", fresh).expect(0, "run --store on a new store")
    with sqlite3.connect(fresh) as db:
        seqs = sorted(row[0] for table in ("events", "records", '"groups"', "markers", "activities", "tasks",
                                           "results") for row in db.execute(f"SELECT seq FROM {table}"))
    sqlite3.connect(fresh).close()
    if not seqs or seqs != list(range(1, len(seqs) + 1)):
        fail(f"a new store's lines should be numbered 1, 2, ...: {seqs[:10]}")
    return "migrated column by column"


def lines_of_runs(ctx, store):
    listed = ctx.run("runs", "--format", "jsonl", store).expect(0, "runs").out.decode().splitlines()
    return [int(line.split('"lines":')[1].rstrip("}")) for line in listed]


def first_seq(store, table, where="1"):
    with sqlite3.connect(store) as db:
        seq = db.execute(f"SELECT MIN(seq) FROM {table} WHERE {where}").fetchone()[0]
    sqlite3.connect(store).close()
    return seq


# A table made over by another program: the same column names, seq as text.
EVENTS_OF_TEXT = [
    "PRAGMA legacy_alter_table = ON",
    "ALTER TABLE events RENAME TO events_before",
    "CREATE TABLE events(seq TEXT, run_id INTEGER NOT NULL REFERENCES runs(id), domain TEXT NOT NULL, "
    "category TEXT NOT NULL, kind TEXT NOT NULL, event_name TEXT NOT NULL, policy INTEGER NOT NULL)",
    "INSERT INTO events SELECT * FROM events_before",
    "DROP TABLE events_before",
    "CREATE INDEX events_by_run ON events(run_id, seq)",
    "UPDATE events SET seq = 'x' || seq WHERE rowid = (SELECT MIN(rowid) FROM events)",
]


def test_check_findings(ctx):
    """check finds counts that do not add up (2^63-1 lines, one short) and
    values not of their type (text in run_id or seq, a real number, arguments
    and answers that do not read), each finding one line, exit 2; a writer
    refuses such a store unchanged, and export refuses a value it cannot read
    as stored."""
    base = make_store(ctx, "findings-base.db", "session_aggregates", "display")
    n1, n2 = lines_of_runs(ctx, base)
    record = first_seq(base, "records", "run_id = 1")
    event = first_seq(base, "events")
    answer = first_seq(base, "results")
    damaged = "the store is damaged ("
    # name, statements, what check says (each a line), what a writer says, what export says (or None)
    cases = [
        ("2^63-1 lines in two runs", ["UPDATE runs SET lines_written = 9223372036854775807"],
         [f"run 1 records 9223372036854775807 lines written but holds {n1}",
          f"run 2 records 9223372036854775807 lines written but holds {n2}"], damaged + "run 1 records", None),
        ("lines_written one short", ["UPDATE runs SET lines_written = lines_written - 1 WHERE id = 2"],
         [f"run 2 records {n2 - 1} lines written but holds {n2}"], damaged + "run 2 records", None),
        ("text in run_id", [f"UPDATE records SET run_id = 'one' WHERE seq = {record}"],
         [f"the records row {record} refers to a row of runs that is not there",
          f"the table records holds 1 value in run_id that is not an integer, the first 'one' at seq {record}",
          f"run 1 records {n1} lines written but holds {n1 - 1}"], damaged + f"the records row {record} refers",
         f"line {record}: the column run_id holds text where an integer belongs"),
        ("a real number in policy", [f"UPDATE events SET policy = 1.5 WHERE seq = {event}"],
         [f"the table events holds 1 value in policy that is not an integer, the first 1.5 at seq {event}"],
         damaged + "the table events holds", f"line {event}: the column policy holds a real number"),
        ("arguments that are no array", ["UPDATE runs SET arguments = '{\"run\":1}' WHERE id = 1"],
         ["run 1 has arguments that are not a JSON array of texts"], damaged + "run 1 has arguments", None),
        ("an answer that is no JSON value", [f"UPDATE results SET value_json = '1 2' WHERE seq = {answer}"],
         [f"the results row of line {answer} holds no single JSON value"], damaged + "the results row",
         f"the results row of line {answer} holds no single JSON value"),
        ("text in seq", EVENTS_OF_TEXT,
         ["the table events has the column declarations (seq TEXT, run_id INTEGER NOT NULL, "],
         "the store is not whole: the table events has the column declarations (seq TEXT,",
         "the store is not whole: the table events has the column declarations (seq TEXT,"),
    ]
    for name, statements, findings, writer, exported in cases:
        store = ctx.scratch("findings.db")
        shutil.copyfile(base, store)
        alter(store, statements)
        result = expect_refused(ctx, name, ["check", store], 2, findings[0], store, where="out")
        lines = result.out.decode("utf-8", "replace").splitlines()
        for finding in findings:
            if not any(line.startswith(f"{store}: {finding}") for line in lines):
                fail(f"{name}: check should say {finding!r} on a line of its own:\n" + "\n".join(lines))
        if any(not line.startswith(f"{store}: ") or "whole store" in line for line in lines):
            fail(f"{name}: each line of check is one finding about the store:\n" + "\n".join(lines))
        expect_refused(ctx, name, ["run", script(ctx, "numbers"), "--store", store], 2,
                       f"cannot open the store {store}: {writer}", store)
        if exported:
            expect_refused(ctx, name, ["export", store], 2, exported, store)
    return f"{len(cases)} stores check finds fault with"


def test_index_damage(ctx):
    """A store whose index disagrees with its table (quick_check passes it):
    check finds it, and no writer adds a line to it."""
    store = make_store(ctx, "index.db", "session_aggregates", "display")
    db = sqlite3.connect(store)
    db.execute("PRAGMA writable_schema = ON")
    index = db.execute("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master "
                       "WHERE name = 'records_by_run'").fetchone()
    db.execute("DELETE FROM sqlite_master WHERE name = 'records_by_run'")
    db.commit()
    db.close()
    # A connection that does not know the index moves two lines to the
    # other's run: the counts still add up, the index keeps the old places.
    db = sqlite3.connect(store)
    first = db.execute("SELECT MIN(seq) FROM records WHERE run_id = 1").fetchone()[0]
    second = db.execute("SELECT MIN(seq) FROM records WHERE run_id = 2").fetchone()[0]
    db.execute("UPDATE records SET run_id = 3 - run_id WHERE seq IN (?, ?)", (first, second))
    db.execute("PRAGMA writable_schema = ON")
    db.execute("INSERT INTO sqlite_master VALUES(?, ?, ?, ?, ?)", index)
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    with sqlite3.connect(store) as db:
        quick = db.execute("PRAGMA quick_check").fetchall()
    sqlite3.connect(store).close()
    if quick != [("ok",)]:
        fail(f"the fixture should pass quick_check (its damage is in an index only): {quick}")
    expect_refused(ctx, "an index that disagrees", ["check", store], 2, "records_by_run", store, where="out")
    for args in (["run", script(ctx, "numbers"), "--store", store], ["demo", "--store", store]):
        result = expect_refused(ctx, "an index that disagrees", args, 2,
                                f"cannot open the store {store}: the store is damaged (", store)
        if result.out:
            fail(f"{' '.join(args)}: a refused store should run nothing, got {result.out[:200]!r}")
    return "index damage refused"


def test_check(ctx):
    """check says a whole store is whole (version, runs, lines) and exits 0;
    a line whose run is not there is named."""
    store = make_store(ctx, "whole.db", "kernel_loading", "display")
    listed = ctx.run("runs", "--format", "jsonl", store).expect(0, "runs").out.decode().splitlines()
    total = sum(int(line.split('"lines":')[1].rstrip("}")) for line in listed)
    result = ctx.run("check", store).expect(0, "check of a whole store")
    expected = f"{store}: a whole store of version 3, 2 runs, {total} lines\n"
    if result.out.decode() != expected:
        fail(f"check should say {expected!r}, said {result.out.decode()!r}")
    alter(store, ["UPDATE activities SET run_id = 99 WHERE seq = (SELECT MIN(seq) FROM activities)"])
    expect_refused(ctx, "a line of a missing run", ["check", store], 2, "refers to a row of runs that is not there",
                   store, where="out")
    missing = ctx.run("check", os.path.join(ctx.work, "none.db"))
    if missing.rc != 2 or "none.db" not in missing.out.decode():
        fail(f"check of a missing file: exit {missing.rc}\n{missing.out.decode()}{missing.err}")
    return "checked"
