#!/usr/bin/env python3
"""Every library of the repository includes only what it may: its own headers,
the public headers of the libraries it is built on, and nothing of another
library's sources (src/, Src/, detail/ or any header outside its public include
directory). A library's public header includes only public headers, since it is
read by its users. velmark-host's folders are layers besides: a folder includes
its own headers and those of the folders below it, never of one above.

Prints each include that breaks a rule and exits 1; exits 0 when there is none.

    check_layers.py ROOT     ROOT: the repository (the directory of CMakeLists.txt)
"""
import argparse
import pathlib
import re
import sys

# Each library: the folders of its sources, its public include directories
# (what others include from), the directories its own sources include from
# besides, and the libraries it is built on.
LIBRARIES = {
    "module": {"dirs": ["Src", "include/Velmark"], "public": ["include"], "private": ["Src"],
               "uses": ["moxcore", "moxappsupport"]},
    "moxcore": {"dirs": ["host/moxcore"], "public": ["host/moxcore/include", "host/moxcore/testing"],
                "private": ["host/moxcore/src"], "uses": []},
    "moxappsupport": {"dirs": ["host/moxappsupport"], "public": ["host/moxappsupport/include"],
                      "private": ["host/moxappsupport/src"], "uses": ["moxcore"]},
    "trace": {"dirs": ["trace"], "public": ["trace/include"], "private": ["trace/src"], "uses": ["moxcore"]},
    "catalog": {"dirs": ["catalog"], "public": ["catalog/include"], "private": ["catalog/src"],
                "uses": ["trace", "moxcore"]},
    "otlp": {"dirs": ["otlp"], "public": ["otlp/include"], "private": ["otlp/src"],
             "uses": ["trace", "catalog", "catalog-tables", "module", "moxcore", "moxappsupport"]},
    "testing": {"dirs": ["testing"], "public": ["testing/include"], "private": ["testing/src"],
                "uses": ["trace", "catalog-tables", "module", "moxcore", "moxappsupport"]},
    "exported-api": {"dirs": ["tools/exported-api"], "public": ["tools/exported-api"], "private": [],
                     "uses": ["module", "moxcore"]},
}
# Headers generated into the build tree, and whose they are: the catalogue's
# tables are a library of their own (header-only, velmark_catalog_tables), so
# a library may read them without being built on the catalogue's.
GENERATED = {"Velmark/Version.h": "module", "VelmarkCatalog/Tables.h": "catalog-tables"}

# velmark-host: its folders, lowest first (the order of
# tools/velmark-host/CMakeLists.txt), each with the libraries it adds to those
# of the folders below it.
TOOL = "tools/velmark-host"
LAYERS = [("common", []), ("trace", ["trace", "moxcore"]),
          ("session", ["module", "moxappsupport", "exported-api"]), ("store", []), ("export", ["otlp"]),
          ("report", ["catalog-tables"]), ("catalog", ["catalog"]), ("cli", [])]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".cpp", ".h")


class Tree:
    def __init__(self, root):
        self.root = root

    def is_file(self, relative):
        return (self.root / relative).is_file()

    def sources(self, directory):
        base = self.root / directory
        if not base.is_dir():
            return []
        return sorted(p for p in base.rglob("*") if p.suffix in SOURCE_SUFFIXES and p.is_file())

    def relative(self, path):
        return path.relative_to(self.root).as_posix()


def owner_of(relative):
    """The library whose folders hold a file (a path from the root), or None."""
    for name, library in LIBRARIES.items():
        if any(relative == d or relative.startswith(d + "/") for d in library["dirs"]):
            return name
    return None


def resolve(tree, including, header):
    """Where `#include "header"` in file `including` leads: (path, library,
    public), or None for a header of no library here."""
    beside = (pathlib.PurePosixPath(including).parent / header).as_posix()
    candidates = [beside]
    for library in LIBRARIES.values():
        candidates += [f"{d}/{header}" for d in library["public"]]
    candidates.append(f"{TOOL}/{header}")
    for library in LIBRARIES.values():
        candidates += [f"{d}/{header}" for d in library["private"]]
    for candidate in candidates:
        if tree.is_file(candidate):
            return candidate, owner_of(candidate), is_public(candidate)
    if header in GENERATED:
        return header, GENERATED[header], True
    return None


def is_public(relative):
    name = owner_of(relative)
    if name is None:
        return False
    return (any(relative.startswith(d + "/") for d in LIBRARIES[name]["public"]) and
            "/detail/" not in relative and "/src/" not in relative)


def includes(tree, directory, faults):
    """(including file, included path, its library, whether public) for each
    include of the sources under `directory`; one that leads nowhere is a
    fault."""
    for source in tree.sources(directory):
        including = tree.relative(source)
        for header in INCLUDE.findall(source.read_text(encoding="utf-8")):
            found = resolve(tree, including, header)
            if found is None:
                faults.append(f"{including} includes \"{header}\", a header of no library")
            else:
                yield (including, *found)


def check_library(tree, name, faults):
    library = LIBRARIES[name]
    allowed = {name, *library["uses"]}
    for directory in library["dirs"]:
        for including, path, owner, public in includes(tree, directory, faults):
            if owner != name and not public:
                faults.append(f"{including} includes {path}, a private header of {owner}")
            elif owner not in allowed:
                faults.append(f"{including} includes {path} of {owner}, which {name} is not built on")
            elif is_public(including) and not public:
                faults.append(f"{including} is a public header but includes the private {path}")


def check_tool(tree, faults):
    names = [layer for layer, _ in LAYERS]
    root = tree.root / TOOL
    if not root.is_dir():
        return
    for folder in sorted(p.name for p in root.iterdir() if p.is_dir()):
        if folder not in names:
            faults.append(f"{TOOL}/{folder}/ is no layer of {names}")
    faults += [f"{TOOL}/{p.name} is in no layer" for p in sorted(root.glob("*")) if p.suffix in SOURCE_SUFFIXES]
    allowed = set()
    for index, (layer, adds) in enumerate(LAYERS):
        allowed |= set(adds)
        for including, path, owner, public in includes(tree, f"{TOOL}/{layer}", faults):
            if owner is None and path.startswith(TOOL + "/"):
                folder = path[len(TOOL) + 1:].split("/")[0]
                if folder in names and names.index(folder) > index:
                    faults.append(f"{including} includes {folder}/, a layer above it")
            elif not public:
                faults.append(f"{including} includes {path}, a private header of {owner}")
            elif owner not in allowed:
                faults.append(f"{including} includes {path} of {owner}, which {layer}/ is not built on")


def faults_of(root):
    tree = Tree(pathlib.Path(root))
    faults = []
    for name in LIBRARIES:
        check_library(tree, name, faults)
    check_tool(tree, faults)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", help="the repository")
    faults = faults_of(parser.parse_args().root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
