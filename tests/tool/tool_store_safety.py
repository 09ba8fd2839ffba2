"""A store is never crashed on, written over, or written into when damaged:
stores that are not whole, outputs aimed at a store's own files, a damaged
store, stored values that are not one JSON value, a broken pipe, and the
version 1 layout's migration checked column by column."""

import hashlib
import os
import sqlite3
import subprocess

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


def invert_middle(path, size=4096):
    length = os.path.getsize(path)
    offset = (length // 2) // size * size
    with open(path, "r+b") as f:
        f.seek(offset)
        block = f.read(size)
        f.seek(offset)
        f.write(bytes(b ^ 0xFF for b in block))


def test_damaged_store(ctx):
    """A store with 4 KiB inverted in its middle takes no line (exit 2, file
    unchanged); reading it fails with a message naming it; check reports the
    damage."""
    store = ctx.scratch("damaged.db")
    big = ctx.scratch("big.jsonl")
    with open(big, "wb") as f:
        for number in range(3000):
            f.write(b'{"call":"LogGPUSnifferFailure","args":{"errorType":"error %d","status":"failed",'
                    b'"contextSequence":1}}\n' % number)
    ctx.run("run", big, "--store", store).expect(0, "run of the big script")
    if os.path.getsize(store) < 64 << 10:
        fail(f"the store should span many pages, it has {os.path.getsize(store)} bytes")
    invert_middle(store)
    # arguments, exit status, fragment
    cases = [
        (["run", script(ctx, "numbers"), "--store", store], 2, f"cannot open the store {store}: the store is damaged"),
        (["demo", "--store", store], 2, f"cannot open the store {store}: the store is damaged"),
        (["export", store], 2, f"cannot read the store {store}: "),
        (["report", store], 2, f"cannot read the store {store}: "),
    ]
    for args, rc, fragment in cases:
        result = expect_refused(ctx, "a damaged store", args, rc, fragment, store)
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


def test_broken_pipe(ctx):
    """A reader of standard output that goes away is a failed write: exit 1
    with the reason, the run's end and status recorded in the store."""
    store = ctx.scratch("pipe.db")
    many = ctx.scratch("many.jsonl")
    with open(many, "wb") as f:
        f.write(b'{"call":"BeginKernelLoadingActivity"}\n{"call":"EndKernelLoadingActivity"}\n' * 5000)
    err_path = ctx.scratch("pipe.err")
    with open(err_path, "wb") as err:
        process = subprocess.Popen(ctx.command(["run", many, "--store", store]), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=err)
        process.stdout.readline()
        process.stdout.close()
        code = process.wait(timeout=600)
    message = read(err_path).decode("utf-8", "replace")
    if code != 1 or "cannot write the trace to standard output" not in message:
        fail(f"run into a closed pipe: exit {code}, expected 1 and the reason:\n{message}")
    listed = ctx.run("runs", "--format", "jsonl", store).expect(0, "runs").out.decode()
    if '"exitStatus":1' not in listed or '"ended":null' in listed:
        fail(f"the run's end and status 1 should be recorded:\n{listed}")
    return "closed pipe"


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
