"""Checks that the Windows programs and DLLs of a build need no MinGW runtime
DLL: each imports only Windows system DLLs and this build's own DLLs.

    python3 check_imports.py --dir <bin directory> [--objdump <objdump>]
"""
import argparse
import glob
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from check_exports import CheckFailed, run

# The compiler's runtime DLLs, which a static runtime must not need.
RUNTIME = re.compile(r"(libstdc\+\+|libgcc|libwinpthread|libgomp|libssp|libatomic|libquadmath)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    options = parser.parse_args()
    binaries = sorted(glob.glob(os.path.join(options.dir, "*.dll")) + glob.glob(os.path.join(options.dir, "*.exe")))
    if not binaries:
        print(f"check_imports: no .dll or .exe in {options.dir}", file=sys.stderr)
        return 1
    own = {os.path.basename(b).lower() for b in binaries if b.endswith(".dll")}
    problems = []
    for binary in binaries:
        try:
            table = run([options.objdump, "-p", binary])
        except CheckFailed as error:
            print(f"check_imports: {binary}: {error}", file=sys.stderr)
            return 1
        names = [name.strip().lower() for name in re.findall(r"DLL Name: ([^\n]+)", table)]
        name = os.path.basename(binary)
        problems += [f"  {name} imports {dll}" for dll in names if dll not in own and RUNTIME.match(dll)]
        print(f"{name}: {' '.join(names)}")
    if problems:
        print("check_imports: MinGW runtime DLLs needed:\n" + "\n".join(problems), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
