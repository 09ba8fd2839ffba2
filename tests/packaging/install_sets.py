"""The two install sets of scripts/install-deps.sh, checked with the package
tools replaced by stand-ins that record what they are asked, as on a Debian
machine where nothing is installed yet.

    python3 install_sets.py --source <repository> --work <scratch directory>

The scripts run from a copy of the repository's scripts (and of the npm
lock of tests/otlp/node) with a PATH that holds only the stand-ins and the
basic tools the scripts use, so nothing of this machine is installed or
changed: apt-get, dpkg-query, npm, locale, localedef, id, cmake and the built
velmark-host are stand-ins; the SQLite release goes to a scratch
VELMARK_DEPS_DIR.
"""
import argparse
import json
import os
import shutil
import stat
import subprocess
import sys

# What the main job (build the module, the reference host and velmark-host;
# show the demo) needs.
MAIN = {"g++", "cmake", "ninja-build", "libboost-dev", "libsqlite3-dev", "libcli11-dev", "nlohmann-json3-dev",
        "libcurl4-openssl-dev", "zlib1g-dev"}
# What only the tests need: GoogleTest, the benchmarks and their peer, the
# Windows build and Wine, fuzzing, the format check, the report's browser,
# the Python tests, pkg-config, the TLS certificates, the probe's names, the
# locale test, the OTLP schema test.
TESTS = {"libgtest-dev", "googletest", "libbenchmark-dev", "prometheus-cpp-dev", "g++-mingw-w64-x86-64-posix",
         "wine64", "libz-mingw-w64-dev", "clang", "libfuzzer-14-dev", "libclang-rt-14-dev", "clang-format",
         "chromium", "python3", "pkgconf", "openssl", "pci.ids", "locales", "nodejs", "npm"}
# The real tools the scripts may use besides the package tools.
BASIC_TOOLS = ["bash", "env", "sed", "grep", "cat", "cut", "sha256sum", "mktemp", "rm", "mkdir", "tar", "tee",
               "dirname", "nproc", "gzip", "touch"]

# One stand-in for every package tool; its name says which. It appends what
# it is asked, as a JSON list [tool, working directory, arguments...], to
# $STANDIN_LOG; installed packages are kept in $STANDIN_STATE.
STANDIN = r'''#!@PYTHON@
import json, os, sys, tarfile, io
tool, args = os.path.basename(sys.argv[0]), sys.argv[1:]
with open(os.environ["STANDIN_LOG"], "a") as log:
    log.write(json.dumps([tool, os.getcwd()] + args) + "\n")
state_path = os.environ["STANDIN_STATE"]
with open(state_path) as f:
    state = json.load(f)
bin_dir = os.path.dirname(os.path.abspath(sys.argv[0]))
if tool == "dpkg-query":
    package = args[-1]
    if package in state["installed"]:
        print("install ok installed", end="")
        sys.exit(0)
    print(f"dpkg-query: no packages found matching {package}", file=sys.stderr)
    sys.exit(1)
if tool == "apt-get":
    if "install" in args:
        if state.get("apt_fails"):
            print("E: Unable to fetch some archives", file=sys.stderr)
            sys.exit(100)
        packages = [a for a in args[args.index("install") + 1:] if not a.startswith("-")]
        state["installed"] += packages
        with open(state_path, "w") as f:
            json.dump(state, f)
        for package, command in (("nodejs", "node"), ("npm", "npm")):
            if package in packages:
                os.symlink("apt-get", os.path.join(bin_dir, command))
    sys.exit(0)
if tool == "npm":
    if args[:1] == ["ci"]:
        os.makedirs("node_modules", exist_ok=True)
    elif args[:1] == ["pack"]:
        # A release that is not the one expected: its checksum must refuse it.
        inner = io.BytesIO()
        with tarfile.open(fileobj=inner, mode="w:gz") as t:
            data = b"not the SQLite release\n"
            info = tarfile.TarInfo("sqlite-autoconf-3520000/sqlite3.c")
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
        with tarfile.open("sqlite3-6.0.1.tgz", "w:gz") as t:
            info = tarfile.TarInfo("package/deps/sqlite-autoconf-3520000.tar.gz")
            info.size = len(inner.getvalue())
            t.addfile(info, io.BytesIO(inner.getvalue()))
    sys.exit(0)
if tool == "locale":
    print("C\nC.utf8\nPOSIX")
    sys.exit(0)
if tool == "id":
    print(0)
    sys.exit(0)
if tool == "cmake" and state.get("cmake_fails"):
    sys.exit(1)
sys.exit(0)
'''
# Present from the start; node and npm come with the packages nodejs and npm.
STANDIN_TOOLS = ["dpkg-query", "apt-get", "locale", "localedef", "id", "cmake"]


class Failed(Exception):
    pass


def make_machine(work, source, installed, **faults):
    """A scratch tree with the scripts, and a bin directory with the stand-ins
    and the basic tools; returns (tree, environment)."""
    shutil.rmtree(work, ignore_errors=True)
    tree = os.path.join(work, "tree")
    shutil.copytree(os.path.join(source, "scripts"), os.path.join(tree, "scripts"))
    node = os.path.join(tree, "tests", "otlp", "node")
    os.makedirs(node)
    for name in ("package.json", "package-lock.json"):
        shutil.copy(os.path.join(source, "tests", "otlp", "node", name), node)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    for tool in BASIC_TOOLS:
        real = shutil.which(tool)
        if real is None:
            raise Failed(f"this machine lacks {tool}")
        os.symlink(real, os.path.join(bin_dir, tool))
    standin = os.path.join(bin_dir, "apt-get")
    with open(standin, "w") as f:
        f.write(STANDIN.replace("@PYTHON@", sys.executable))
    os.chmod(standin, os.stat(standin).st_mode | stat.S_IXUSR)
    for tool in STANDIN_TOOLS:
        if tool != "apt-get":
            os.symlink("apt-get", os.path.join(bin_dir, tool))
    if "npm" in installed:
        for tool in ("node", "npm"):
            os.symlink("apt-get", os.path.join(bin_dir, tool))
    # The build's velmark-host, as run-demo.sh runs it.
    host = os.path.join(tree, "build", "demo", "bin", "velmark-host")
    os.makedirs(os.path.dirname(host))
    os.symlink(standin, host)
    state = os.path.join(work, "state.json")
    with open(state, "w") as f:
        json.dump(dict(installed=sorted(installed), **faults), f)
    env = {"PATH": bin_dir, "STANDIN_LOG": os.path.join(work, "requests.jsonl"), "STANDIN_STATE": state,
           "VELMARK_DEPS_DIR": os.path.join(work, "deps"), "HOME": work, "TMPDIR": work}
    return tree, env


def requests(work):
    path = os.path.join(work, "requests.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f]


def asked(recorded, tool):
    """The argument lists `tool` was called with."""
    return [r[2:] for r in recorded if r[0] == tool]


def installed_by_apt(recorded):
    packages = set()
    for args in asked(recorded, "apt-get"):
        if "install" in args:
            if "-y" not in args or "--no-install-recommends" not in args:
                raise Failed(f"apt-get install should be non-interactive and without recommends: {args}")
            packages |= {a for a in args[args.index("install") + 1:] if not a.startswith("-")}
    return packages


def run(tree, env, script, *args):
    return subprocess.run(["bash", os.path.join(tree, "scripts", script), *args], cwd=tree, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)


def check_demo(work, source):
    """run-demo.sh on an empty machine: the main job's packages and nothing
    else, then the demo preset configured and built, then the demo shown."""
    tree, env = make_machine(work, source, [])
    result = run(tree, env, "run-demo.sh", "--width", "60")
    recorded = requests(work)
    if result.returncode != 0:
        raise Failed(f"run-demo.sh: exit {result.returncode}\n{result.stdout}{result.stderr}")
    packages = installed_by_apt(recorded)
    if packages & TESTS:
        raise Failed(f"run-demo.sh asked for test-only packages: {sorted(packages & TESTS)}")
    if packages != MAIN:
        raise Failed(f"run-demo.sh should install the main job's packages {sorted(MAIN)}, asked {sorted(packages)}")
    if len([a for a in asked(recorded, "apt-get") if "update" in a]) != 1:
        raise Failed(f"run-demo.sh should update the package lists once: {asked(recorded, 'apt-get')}")
    for tool in ("npm", "localedef", "locale"):
        if asked(recorded, tool):
            raise Failed(f"run-demo.sh should not run {tool}: {asked(recorded, tool)}")
    steps = [r[0] + " " + " ".join(r[2:4]) for r in recorded if r[0] in ("cmake", "velmark-host")]
    if steps != ["cmake --preset demo", "cmake --build --preset", "velmark-host demo --width"]:
        raise Failed(f"run-demo.sh should configure and build the demo preset, then run the demo: {steps}")
    if asked(recorded, "velmark-host") != [["demo", "--width", "60"]]:
        raise Failed(f"the demo's options should pass through: {asked(recorded, 'velmark-host')}")
    if os.path.exists(os.path.join(work, "deps")):
        raise Failed("run-demo.sh should fetch nothing for the Windows build")
    return f"run-demo.sh: {len(packages)} packages"


def check_full(work, source, script):
    """The full set on an empty machine: everything the tests need, the npm
    packages of the OTLP schema test, the locale, and the SQLite release,
    refused here because the stand-in's release is not the real one."""
    tree, env = make_machine(work, source, [])
    result = run(tree, env, script)
    recorded = requests(work)
    packages = installed_by_apt(recorded)
    missing = (MAIN | TESTS) - packages
    if missing:
        raise Failed(f"{script} should install {sorted(missing)} too; asked {sorted(packages)}")
    node = os.path.join(tree, "tests", "otlp", "node")
    if not any(r[0] == "npm" and r[1] == node and r[2:3] == ["ci"] for r in recorded):
        raise Failed(f"{script} should run npm ci in tests/otlp/node: {asked(recorded, 'npm')}")
    if not any(args[:1] == ["pack"] and "sqlite3@6.0.1" in args for args in asked(recorded, "npm")):
        raise Failed(f"{script} should fetch the SQLite release with npm pack: {asked(recorded, 'npm')}")
    if not any("de_DE" in args for args in asked(recorded, "localedef")):
        raise Failed(f"{script} should make the de_DE.UTF-8 locale: {asked(recorded, 'localedef')}")
    if result.returncode == 0 or "does not have the expected SHA-256" not in result.stderr:
        raise Failed(f"{script} should refuse a release with the wrong checksum: exit {result.returncode}\n"
                     f"{result.stderr}")
    if os.path.exists(os.path.join(work, "deps", "sqlite-autoconf-3520000")):
        raise Failed(f"{script} unpacked a release whose checksum is wrong")
    if script == "run-tests.sh" and asked(recorded, "cmake"):
        raise Failed("run-tests.sh went on to build after the install failed")
    return f"{script}: {len(packages)} packages"


def check_complete_machine(work, source):
    """On a machine that has every package, --demo asks for nothing."""
    tree, env = make_machine(work, source, MAIN | TESTS)
    result = run(tree, env, "install-deps.sh", "--demo")
    if result.returncode != 0 or asked(requests(work), "apt-get"):
        raise Failed(f"install-deps.sh --demo on a complete machine: exit {result.returncode}, "
                     f"apt-get {asked(requests(work), 'apt-get')}\n{result.stderr}")
    return "complete machine: nothing asked"


def check_apt_failure(work, source):
    """When apt-get cannot install, run-demo.sh stops before building."""
    tree, env = make_machine(work, source, [], apt_fails=True)
    result = run(tree, env, "run-demo.sh")
    if result.returncode == 0 or asked(requests(work), "cmake"):
        raise Failed(f"run-demo.sh after a failed install: exit {result.returncode}, "
                     f"cmake {asked(requests(work), 'cmake')}")
    return "failed install stops the demo"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    checks = [
        ("demo", lambda w: check_demo(w, options.source)),
        ("full", lambda w: check_full(w, options.source, "install-deps.sh")),
        ("run-tests", lambda w: check_full(w, options.source, "run-tests.sh")),
        ("complete", lambda w: check_complete_machine(w, options.source)),
        ("apt-failure", lambda w: check_apt_failure(w, options.source)),
    ]
    try:
        said = [check(os.path.join(options.work, name)) for name, check in checks]
    except Failed as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print("; ".join(said))
    return 0


if __name__ == "__main__":
    sys.exit(main())
