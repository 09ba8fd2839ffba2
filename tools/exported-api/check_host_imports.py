"""Compares the host functions the module imports (the moxcore and
moxappsupport symbols it leaves undefined) with the list of host-imports.txt,
which docs/host-contract.md refers to: a host that brings its own libraries
must define exactly these, beside the virtual functions of the interfaces it
implements. With --contract, each function of the list must also be named in
a table of the contract (by its name; a constructor or destructor by its class
and the word).

    python3 check_host_imports.py --module <libVelmark.so> --expected <host-imports.txt> [--nm <nm>]
                                  [--contract <docs/host-contract.md>]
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


def named_in(rows, function):
    """Whether a row of the contract's tables names `function` (a line of
    host-imports.txt)."""
    parts = re.sub(r"\[abi:[^]]*\]", "", function.split("(")[0]).split("::")
    name, owner = parts[-1], parts[-2] if len(parts) > 1 else ""
    for row in rows:
        if name.startswith("~"):
            found = owner in row and "destructor" in row
        elif name == owner:
            found = f"`{owner}(" in row or (owner in row and "constructor" in row)
        elif name.startswith("operator"):
            found = f"`{name}`" in row
        else:
            found = re.search(rf"\b{re.escape(name)}\b", row) is not None
        if found:
            return True
    return False


def undocumented(contract, functions):
    with open(contract, encoding="utf-8") as f:
        rows = [line for line in f if line.startswith("| `")]
    return [function for function in functions if not named_in(rows, function)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--contract")
    options = parser.parse_args()
    try:
        actual = imported(options.module, options.nm)
        expected = listed(options.expected)
        missing = undocumented(options.contract, expected) if options.contract else []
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
    if missing:
        print(f"check_host_imports: {options.contract} names no host function\n" +
              "\n".join(f"  {function}" for function in missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
