"""The demo: it draws the frame-rate bands as bars, and the demo session and
the test scripts between them call every exported function."""

import glob
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools", "exported-api"))
import exported_api  # noqa: E402

from toolharness import fail, read


def test_demo(ctx):
    result = ctx.run("demo").expect(0, "demo")
    if not re.search(rb"aggregated-blit-performance\n( +display_blit_[a-z0-9_]+ +[0-9]+ \|#*\n)+", result.out):
        fail("demo should draw the frame-rate bands as bars:\n" + result.out.decode("utf-8", "replace"))
    functions = [name for name, _ in exported_api.functions(ctx.path("tools", "exported-api", "ExportedApi.def"))]
    session = read(ctx.path("examples", "session.jsonl")).decode()
    scripts = "".join(read(p).decode() for p in sorted(glob.glob(ctx.path("tests", "tool", "scripts", "*.jsonl"))))
    for name in functions:
        call = f'"call":"{name}"'
        if call not in session:
            fail(f"the demo session never calls {name}")
        if call not in scripts:
            fail(f"no test script calls {name}")
    return f"demo and test scripts call all {len(functions)} exported functions"
