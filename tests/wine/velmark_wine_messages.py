"""velmark-wine keeps Wine's own error messages apart from a program's
standard error, and prints them when the program fails without a message of
its own; it runs programs without address space randomisation where the
system allows it (a randomised loader heap can cover the page every Windows
process needs, and the program then fails at start).

    python3 velmark_wine_messages.py <velmark-wine>

The programs are Wine's own cmd and rundll32: rundll32 with a DLL that does
not exist writes Wine error lines (err:rundll32:...) and exits 0.
"""
import os
import platform
import subprocess
import sys

WINE_ERROR = "err:rundll32:"
SILENT = "without a message of its own; Wine said (WINEDEBUG=err+all):"

# name, command line, exit status, what standard error holds, what it must not hold
CASES = [
    ("Wine's messages of a program that succeeds stay in the log", ["rundll32", "nosuch.dll,Entry"], 0, [],
     [WINE_ERROR, SILENT]),
    ("a program that fails without a word gets Wine's messages after it",
     ["cmd", "/c", "rundll32 nosuch.dll,Entry & exit 3"], 3, ["velmark-wine: cmd exited 3 " + SILENT, WINE_ERROR],
     []),
    ("a program that fails with a message of its own keeps its standard error as it is",
     ["cmd", "/c", "echo own message 1>&2 & rundll32 nosuch.dll,Entry & exit 4"], 4, ["own message"],
     [WINE_ERROR, SILENT]),
]


ADDR_NO_RANDOMIZE = 0x0040000


def descendants(pid):
    """The processes below pid, from the parent links in /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, pending = [], [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def randomisation_failure(launcher):
    """None when the program runs without randomisation (or the system does
    not allow turning it off), else what was found."""
    if subprocess.run(["setarch", platform.machine(), "-R", "true"], capture_output=True).returncode != 0:
        print("setarch -R is not allowed here: programs run with randomisation")
        return None
    # cmd reads its commands from the pipe: once it has echoed, it is running
    # and waits for the next line until the pipe is closed.
    program = subprocess.Popen([launcher, "cmd"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    try:
        program.stdin.write(b"echo velmark-ready\r\n")
        program.stdin.flush()
        while True:
            line = program.stdout.readline()
            if not line:
                return "cmd ended before it echoed"
            if b"velmark-ready" in line.replace(b"echo velmark-ready", b""):
                break
        personalities = {}
        for pid in descendants(program.pid):
            try:
                if os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("wine"):
                    with open(f"/proc/{pid}/personality") as personality:
                        personalities[pid] = int(personality.read(), 16)
            except OSError:
                continue
    finally:
        program.stdin.close()
        program.wait(timeout=300)
    if not personalities:
        return "no Wine process found below the launcher"
    randomised = [pid for pid, value in personalities.items() if not value & ADDR_NO_RANDOMIZE]
    if randomised:
        return f"Wine processes {randomised} run with address space randomisation"
    return None


def main():
    launcher = sys.argv[1]
    failures = []
    failure = randomisation_failure(launcher)
    if failure:
        failures.append(failure)
    for name, command, status, present, absent in CASES:
        result = subprocess.run([launcher] + command, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        err = result.stderr.decode("utf-8", "replace")
        if (result.returncode != status or any(text not in err for text in present)
                or any(text in err for text in absent)):
            failures.append(f"{name}: exit {result.returncode} (expected {status}), stderr:\n{err}")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    checks = len(CASES) + 1
    print(f"{checks - len(failures)} of {checks} checks")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
