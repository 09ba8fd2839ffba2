"""Compares the host functions the module imports (the moxcore and
moxappsupport symbols it leaves undefined) with the list of host-imports.txt,
which docs/host-contract.md refers to: a host that brings its own libraries
must define exactly these, beside the virtual functions of the interfaces it
implements.

    python3 check_host_imports.py --module <libVelmark.so> --expected <host-imports.txt> [--nm <nm>]
"""
import argparse
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

from check_exports import CheckFailed, run


def imported(module, nm):
    table = run([nm, "-D", "--undefined-only", "-C", module])
    table = table.replace(
        "std::__cxx11::basic_string<char, std::char_traits<char>, moxcore::allocator::STLAllocator<char> >",
        "moxcore::UTF8String")
    table = table.replace("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                          "std::string")
    names = []
    for line in table.splitlines():
        match = re.fullmatch(r" *U (.+)", line)
        if match and re.match(r"(moxcore|moxappsupport)::", match.group(1).strip()):
            names.append(match.group(1).strip())
    return list(dict.fromkeys(names))


def listed(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.strip() for line in f]
    return [line for line in lines if line and not line.startswith("#")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--nm", default="nm")
    options = parser.parse_args()
    try:
        actual = imported(options.module, options.nm)
        expected = listed(options.expected)
    except (CheckFailed, OSError) as error:
        print(f"check_host_imports: {error}", file=sys.stderr)
        return 1
    print(f"{options.module}: {len(actual)} host functions imported")
    report = [f"  listed but not imported: {name}" for name in expected if name not in actual]
    report += [f"  imported but not listed: {name}" for name in actual if name not in expected]
    if report:
        print(f"check_host_imports: the module's host imports differ from {options.expected} (update it and "
              "docs/host-contract.md):\n" + "\n".join(report), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
