"""The demo: it draws the frame-rate bands as bars, and the demo session and
the test scripts between them call every exported function."""

import glob
import re

from toolharness import fail, read


def test_demo(ctx):
    result = ctx.run("demo").expect(0, "demo")
    if not re.search(rb"aggregated-blit-performance\n( +display_blit_[a-z0-9_]+ +[0-9]+ \|#*\n)+", result.out):
        fail("demo should draw the frame-rate bands as bars:\n" + result.out.decode("utf-8", "replace"))
    header = read(ctx.path("include", "Velmark", "Velmark.h")).decode()
    functions = ["Accumulator::GetGroupManager", "Accumulator::GetGroupManagerLock"]
    for name in re.findall(r"VELMARK_API [^(]*[ &]([A-Za-z]+)\(", header):
        if not name.startswith("GetGroupManager"):
            functions.append(name)
    if len(functions) < 37:
        fail(f"found only {len(functions)} exported functions in Velmark.h")
    session = read(ctx.path("examples", "session.jsonl")).decode()
    scripts = "".join(read(p).decode() for p in sorted(glob.glob(ctx.path("tests", "tool", "scripts", "*.jsonl"))))
    for name in functions:
        call = f'"call":"{name}"'
        if call not in session:
            fail(f"the demo session never calls {name}")
        if call not in scripts:
            fail(f"no test script calls {name}")
    return f"demo and test scripts call all {len(functions)} exported functions"
