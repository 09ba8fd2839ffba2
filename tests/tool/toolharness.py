"""What the velmark-host tests share: running the tool (under the emulator
for a cross build), comparing texts, failing with a clear message.

A test family is a module tool_<family>.py beside this file; each of its
functions test_<name>(ctx, *args) is one test, run by run_tool_test.py:

    python3 run_tool_test.py --tool <velmark-host> [--emulator <wine>] --work <dir> \\
        --source <repository> <family> <name> [args...]

The tool runs on the target (through the emulator when there is one); the
test itself, its files and its checks stay on the build machine.
"""

import os
import subprocess
import sys

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


class Skip(Exception):
    pass


class Result:
    def __init__(self, rc, out, err):
        self.rc = rc
        self.out = out  # bytes
        self.err = err  # text

    def expect(self, rc, what):
        if self.rc != rc:
            fail(f"{what}: exit {self.rc}, expected {rc}\nstderr:\n{self.err}")
        return self


class Context:
    def __init__(self, tool, emulator, work, source, linux_tool, launcher=""):
        self.tool = os.path.abspath(tool)
        self.emulator = emulator
        # Windows: tool_launcher.exe, which runs the tool in a job object or ends it with TerminateProcess.
        self.launcher = launcher
        self.work = os.path.abspath(work)
        self.source = os.path.abspath(source)
        self.linux_tool = linux_tool
        os.makedirs(work, exist_ok=True)

    @property
    def cross(self):
        return bool(self.emulator)

    def path(self, *parts):
        """A path in the source tree."""
        return os.path.join(self.source, *parts)

    def scratch(self, name):
        """A fresh path in the test's work directory (any old file of that
        name, and an SQLite store's -wal and -shm files, removed)."""
        path = os.path.join(self.work, name)
        for suffix in ("", "-wal", "-shm", "-journal"):
            if os.path.exists(path + suffix):
                os.remove(path + suffix)
        return path

    def command(self, args, launcher_options=None):
        """The command line of the tool; with `launcher_options`, run by the
        Windows launcher with those options."""
        if launcher_options is not None:
            if not self.launcher:
                fail("this test needs the Windows launcher (--launcher)")
            return [self.emulator, self.launcher] + launcher_options + ["--", self.tool] + [str(a) for a in args]
        return ([self.emulator] if self.emulator else []) + [self.tool] + [str(a) for a in args]

    def run(self, *args, stdin=None, stdout=None, env=None, timeout=600, preexec_fn=None):
        """Runs the tool. `stdin`: bytes, or an open file. `stdout`: an open
        file to write to instead of capturing."""
        full_env = dict(os.environ)
        if env:
            full_env.update(env)
        kwargs = {}
        if isinstance(stdin, (bytes, bytearray)):
            kwargs["input"] = bytes(stdin)
        else:
            kwargs["stdin"] = stdin if stdin is not None else subprocess.DEVNULL
        completed = subprocess.run(self.command(args), stdout=stdout if stdout is not None else subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=full_env, timeout=timeout, preexec_fn=preexec_fn,
                                   **kwargs)
        return Result(completed.returncode, completed.stdout if stdout is None else b"",
                      completed.stderr.decode("utf-8", "replace"))

    def start(self, *args, stdout, stderr):
        """Starts the tool without waiting for it."""
        return subprocess.Popen(self.command(args), stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)


def first_difference(expected, actual):
    """Where two byte texts part, as a message."""
    expected_lines = expected.split(b"\n")
    actual_lines = actual.split(b"\n")
    for number, (e, a) in enumerate(zip(expected_lines, actual_lines), 1):
        if e != a:
            return f"line {number}:\n  expected: {e.decode('utf-8', 'replace')}\n  actual:   {a.decode('utf-8', 'replace')}"
    return f"line {min(len(expected_lines), len(actual_lines))}: one text ends early"


def expect_same(expected, actual, what):
    if expected != actual:
        fail(f"{what} differs at {first_difference(expected, actual)}")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(argv):
    import argparse
    import importlib

    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--linux-tool", default="")
    parser.add_argument("--launcher", default="")
    parser.add_argument("family")
    parser.add_argument("name")
    parser.add_argument("args", nargs="*")
    options = parser.parse_args(argv)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    module = importlib.import_module("tool_" + options.family)
    test = getattr(module, "test_" + options.name)
    work = os.path.join(options.work, options.family + "-" + options.name)
    ctx = Context(options.tool, options.emulator, work, options.source, options.linux_tool, options.launcher)
    try:
        message = test(ctx, *options.args)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    except Skip as skip:
        print(f"skipped: {skip}")
        return SKIP
    if message:
        print(message)
    return 0
