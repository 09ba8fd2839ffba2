"""Golden traces: a script run as a user would, its trace byte for byte the
golden file. With VELMARK_UPDATE_GOLDEN=1 in the environment the golden file
is rewritten instead (review the difference before committing it)."""

import os

from toolharness import expect_same, fail, read


def check_golden(ctx, golden, result, what):
    result.expect(0, what)
    if os.environ.get("VELMARK_UPDATE_GOLDEN") == "1":
        with open(golden, "wb") as f:
            f.write(result.out)
        return f"rewrote {golden}"
    expected = read(golden)
    if result.out != expected:
        actual = os.path.join(ctx.work, os.path.basename(golden) + ".actual")
        with open(actual, "wb") as f:
            f.write(result.out)
        try:
            expect_same(expected, result.out, f"the trace of {what}")
        except Exception as failure:
            fail(f"{failure}\n(golden {golden}; whole trace in {actual})")
    return f"{len(expected)} bytes as {os.path.basename(golden)}"


def test_script(ctx, name):
    script = ctx.path("tests", "tool", "scripts", name + ".jsonl")
    return check_golden(ctx, ctx.path("tests", "tool", "golden", name + ".jsonl"), ctx.run("run", script),
                        f"run {name}.jsonl")


def test_every_script(ctx, *registered):
    """Every script of tests/tool/scripts has its golden test and golden trace:
    a script not listed in tests/tool/CMakeLists.txt would never run."""
    scripts = sorted(name[:-len(".jsonl")] for name in os.listdir(ctx.path("tests", "tool", "scripts"))
                     if name.endswith(".jsonl"))
    unlisted = [name for name in scripts if name not in registered]
    if unlisted:
        fail("tests/tool/scripts/%s.jsonl not among the golden scripts of tests/tool/CMakeLists.txt: list it there, "
             "then write its golden trace with VELMARK_UPDATE_GOLDEN=1" % ".jsonl, ".join(unlisted))
    missing = [name for name in registered if not os.path.exists(ctx.path("tests", "tool", "golden", name + ".jsonl"))]
    if missing:
        fail("no golden trace for %s: write it with VELMARK_UPDATE_GOLDEN=1 ctest -L tool" % ", ".join(missing))
    return f"{len(scripts)} scripts, each with its golden trace"


def demo_input(ctx):
    """The demo session with the remote-session answer fixed, so the trace
    does not depend on how the tests are run."""
    return b'{"host":"remote","value":false}\n' + read(ctx.path("examples", "session.jsonl"))


def test_demo_session(ctx, form):
    args = ["run", "-"] if form == "jsonl" else ["run", "--format", "text", "-"]
    golden = ctx.path("tests", "tool", "golden", "demo_session." + ("jsonl" if form == "jsonl" else "txt"))
    return check_golden(ctx, golden, ctx.run(*args, stdin=demo_input(ctx)), " ".join(args))


def test_calls(ctx, name, form):
    """A script run with --calls: its call lines, in either format, as the golden file."""
    script = ctx.path("tests", "tool", "scripts", name + ".jsonl")
    args = ["run", "--calls", script] + ([] if form == "jsonl" else ["--format", "text", "--width", "80"])
    golden = ctx.path("tests", "tool", "golden", f"{name}_calls." + ("jsonl" if form == "jsonl" else "txt"))
    return check_golden(ctx, golden, ctx.run(*args), f"run --calls {name}.jsonl")
