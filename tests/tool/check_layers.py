#!/usr/bin/env python3
"""velmark-host's folders are layers: a source file includes headers of its own
folder and of the folders below it, never of one above. Prints each include
that goes up and exits 1; exits 0 when there is none."""
import argparse
import pathlib
import re
import sys

# Lowest first; the order of tools/velmark-host/CMakeLists.txt.
LAYERS = ["common", "trace", "session", "store", "export", "report", "catalog", "cli"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("root", help="tools/velmark-host")
    root = pathlib.Path(parser.parse_args().root)
    folders = sorted(p.name for p in root.iterdir() if p.is_dir())
    faults = [f"{name}/ is no layer of {LAYERS}" for name in folders if name not in LAYERS]
    for layer in LAYERS:
        for source in sorted((root / layer).glob("*")):
            if source.suffix not in (".cpp", ".h"):
                continue
            for folder in INCLUDE.findall(source.read_text(encoding="utf-8")):
                if folder in LAYERS and LAYERS.index(folder) > LAYERS.index(layer):
                    faults.append(f"{layer}/{source.name} includes {folder}/, a layer above it")
    stray = [p.name for p in root.glob("*") if p.suffix in (".cpp", ".h")]
    faults += [f"{name} is in no layer" for name in stray]
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
