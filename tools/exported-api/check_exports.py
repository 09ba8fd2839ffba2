"""Compares a built module's export table with the list of exported functions.

    python3 check_exports.py --module <library> --format elf|pe [--functions <ExportedApi.def>]
                             [--nm <nm>] [--objdump <objdump>] [--cxxfilt <c++filt>]

Each function of the list (read by exported_api.py) is expected as the
symbol's demangled name with its parameter list, spelt as below (normalize()
maps the platform's demangled names onto these spellings):
  std::string          std::basic_string<char> on the standard allocator
  moxcore::UTF8String  std::basic_string<char> on the host allocator
  std::uint64_t        unsigned long (Linux) / unsigned long long (Windows)
The [abi:cxx11] tag of a function whose return type holds a std::string is
dropped.

ELF: the dynamic symbols defined by the library (nm -D --defined-only -C).
PE: the names of the export directory (objdump -p), demangled by c++filt.
The check fails on a listed function that is not exported and on any
exported symbol that is not listed, apart from the few symbols the ELF
linker itself defines.
"""
import argparse
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree

import exported_api

# Defined by the linker in every shared object, not by the module.
LINKER_SYMBOLS = {"_init", "_fini", "_edata", "_end", "__bss_start"}
HOST_TYPES = {"UTF8String", "Guid", "RectT<int>"}
MODULE_TYPES = {"SessionLogKey", "SurfaceRendererInteropResult", "VXBenchmarkData", "VXExperimentData"}
PLAIN_TYPES = {"int", "unsigned int", "float", "double", "bool", "std::string", "std::uint64_t"}


class CheckFailed(Exception):
    pass


def run(command, stdin=None):
    try:
        completed = subprocess.run(command, input=stdin, capture_output=True, text=True)
    except OSError as error:
        raise CheckFailed(f"{command[0]} cannot be run: {error}")
    if completed.returncode != 0:
        raise CheckFailed(f"{command[0]} failed ({completed.returncode}): {completed.stderr.strip()}")
    return completed.stdout


def normalize(name, binary_format):
    name = name.replace("std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                        "std::string")
    name = name.replace(
        "std::__cxx11::basic_string<char, std::char_traits<char>, moxcore::allocator::STLAllocator<char> >",
        "moxcore::UTF8String")
    if binary_format == "pe":
        name = name.replace("unsigned long long", "std::uint64_t")
    else:
        name = re.sub(r"unsigned long([,)])", r"std::uint64_t\1", name)
    return name.replace("[abi:cxx11]", "").rstrip()


def elf_exports(module, nm):
    names = []
    for line in run([nm, "-D", "--defined-only", "-C", module]).splitlines():
        match = re.fullmatch(r"[0-9a-fA-F]+ [A-Za-z] (.+)", line)
        if match and match.group(1) not in LINKER_SYMBOLS:
            names.append(match.group(1))
    return names


def pe_exports(module, objdump, cxxfilt):
    mangled = []
    in_names = False
    for line in run([objdump, "-p", module]).splitlines():
        if re.match(r"\[Ordinal/Name Pointer\] Table", line):
            in_names = True
        elif in_names and re.match(r"[ \t]*\[ *[0-9]+\] (.+)$", line):
            mangled.append(re.match(r"[ \t]*\[ *[0-9]+\] (.+)$", line).group(1).strip())
        elif in_names and line.strip():
            in_names = False
    if not mangled:
        return []
    return run([cxxfilt], stdin="\n".join(mangled) + "\n").strip().splitlines()


def demangled_type(cpp_type):
    """A parameter type of the list as the demangler spells it."""
    cpp_type = cpp_type.strip()
    reference = ""
    match = re.fullmatch(r"const (.+)&", cpp_type)
    if match:
        cpp_type, reference = match.group(1), " const&"
    if cpp_type in HOST_TYPES:
        cpp_type = "moxcore::" + cpp_type
    elif cpp_type in MODULE_TYPES:
        cpp_type = "Velmark::" + cpp_type
    elif cpp_type not in PLAIN_TYPES:
        raise CheckFailed(f"no demangled spelling for the parameter type '{cpp_type}'")
    return cpp_type + reference


def expected_signatures(functions_path):
    return [f"Velmark::{name}({', '.join(demangled_type(t) for t, _ in params)})"
            for name, params in exported_api.functions(functions_path)]


def check(options):
    if not os.path.exists(options.module):
        raise CheckFailed(f"{options.module} does not exist")
    if options.format == "elf":
        exported = elf_exports(options.module, options.nm)
    else:
        exported = pe_exports(options.module, options.objdump, options.cxxfilt)
    actual = list(dict.fromkeys(normalize(name, options.format) for name in exported))
    expected = expected_signatures(options.functions)
    print(f"{options.module}: {len(actual)} exported, {len(expected)} expected")
    report = [f"  not exported: {name}" for name in expected if name not in actual]
    report += [f"  exported but not expected: {name}" for name in actual if name not in expected]
    if report:
        raise CheckFailed(f"the export table of {options.module} differs from the functions of {options.functions}:\n"
                          + "\n".join(report))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module", required=True)
    parser.add_argument("--format", required=True, choices=["elf", "pe"])
    parser.add_argument("--functions", default=exported_api.LIST)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    parser.add_argument("--cxxfilt", default="c++filt")
    options = parser.parse_args()
    try:
        check(options)
    except CheckFailed as error:
        print(f"check_exports: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
