"""velmark-wine keeps Wine's own error messages apart from a program's
standard error, and prints them when the program fails without a message of
its own.

    python3 velmark_wine_messages.py <velmark-wine>

The programs are Wine's own cmd and rundll32: rundll32 with a DLL that does
not exist writes Wine error lines (err:rundll32:...) and exits 0.
"""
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


def main():
    launcher = sys.argv[1]
    failures = []
    for name, command, status, present, absent in CASES:
        result = subprocess.run([launcher] + command, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        err = result.stderr.decode("utf-8", "replace")
        if (result.returncode != status or any(text not in err for text in present)
                or any(text in err for text in absent)):
            failures.append(f"{name}: exit {result.returncode} (expected {status}), stderr:\n{err}")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    print(f"{len(CASES) - len(failures)} of {len(CASES)} cases")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
