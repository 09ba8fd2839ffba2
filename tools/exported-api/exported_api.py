"""Reads the list of exported functions (ExportedApi.def) for Python scripts.

    functions()  -> [(name, [(type, parameter name), ...])] in the list's order
    ids()        -> {name: id}, each function's stable number
    base_type(t) -> the type without const and reference ("const Guid&" -> "Guid")

Run as a script with the output catalogue's path, it checks that the catalogue
describes the same functions with the same parameters (names, order and base
types) and fails naming the first difference.
"""
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, "ExportedApi.def")


def _entries(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"//[^\n]*", "", f.read())
    for entry in re.split(r"\bVELMARK_FUNCTION\(", text)[1:]:
        function_id, name = re.match(r"\s*(\d+)\s*,\s*([\w:]+)\s*,", entry).groups()
        params = re.findall(r"VELMARK_PARAM\(\s*([^,()]+?)\s*,\s*(\w+)\s*\)", entry)
        yield int(function_id), name, params


def functions(path=LIST):
    return [(name, params) for _, name, params in _entries(path)]


def ids(path=LIST):
    return {name: function_id for function_id, name, _ in _entries(path)}


def base_type(cpp_type):
    return re.sub(r"^const\s+|\s*&$", "", cpp_type)


def check_catalog(catalog_path):
    with open(catalog_path, encoding="utf-8") as f:
        catalog = json.load(f)
    listed = [(name, [(base_type(t), p) for t, p in params]) for name, params in functions()]
    described = [(f["name"], [(p["type"], p["name"]) for p in f["parameters"]]) for f in catalog["functions"]]
    if listed == described:
        print("exported_api: the catalogue describes the %d listed functions" % len(listed))
        return 0
    listed_names = [name for name, _ in listed]
    described_names = [name for name, _ in described]
    for name in listed_names:
        if name not in described_names:
            print("exported_api: %s is listed but not in the catalogue" % name, file=sys.stderr)
            return 1
    for name in described_names:
        if name not in listed_names:
            print("exported_api: the catalogue describes %s, which is not listed" % name, file=sys.stderr)
            return 1
    if listed_names != described_names:
        print("exported_api: the catalogue orders the functions differently from the list", file=sys.stderr)
        return 1
    for (name, params), (_, cat_params) in zip(listed, described):
        if params != cat_params:
            print("exported_api: %s has parameters %s in the list, %s in the catalogue" % (name, params, cat_params),
                  file=sys.stderr)
            return 1
    return 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(check_catalog(sys.argv[1]))
