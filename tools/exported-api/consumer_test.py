"""Installs the build tree into a fresh prefix, checks what was installed, then
configures, builds and runs a project against it, as an embedder would.

    python3 consumer_test.py --mode consumer|embed-cmake|embed-pkg-config --build-dir <build tree>
        --project-dir <project> --work-dir <scratch> --generator <generator> --version <x.y.z> --format elf|pe
        [--cmake <cmake>] [--make-program <ninja>] [--build-type <type>] [--cxx-compiler <c++>]
        [--cxx-flags <flags>] [--linker-flags <flags>] [--toolchain-file <file>] [--emulator <launcher>]
        [--objdump <objdump>] [--pkg-config <pkg-config>] [--gtest-source-dir <googletest sources>]

consumer: the production package only (no testing component). It must hold
  the version header, velmark.pc and versioned library names, and nothing of
  the testing kit or the host controls; tests/consumer builds against it with
  find_package(Velmark).
embed-cmake, embed-pkg-config: the whole package, testing kit included;
  examples/embed builds against it with find_package(Velmark COMPONENTS Otlp
  Testing) or with pkg-config, and its application and tests run.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

KIT_FILES = ["include/velmark-testing/moxcore/HostControl.h", "include/velmark-testing/VelmarkTesting/Recorder.h",
             "include/velmark-testing/VelmarkTesting/Expect.h", "include/velmark-testing/VelmarkTesting/Lines.h",
             "lib/cmake/Velmark/VelmarkTestingTargets.cmake",
             "lib/pkgconfig/velmark-testing.pc"]
PACKAGE_FILES = ["lib/cmake/Velmark/VelmarkConfig.cmake", "lib/cmake/Velmark/VelmarkConfigVersion.cmake",
                 "include/Velmark/Velmark.h", "include/Velmark/Version.h", "include/moxcore/UsageLogger.h",
                 "include/moxappsupport/QELEvent.h", "lib/pkgconfig/velmark.pc"]
# What the embedding application's own sink and logger must have received.
EMBED_APP_LINES = ["event OPERATIONAL/Performance/info/aggregated-blit-performance",
                   "group GPUConfiguration/frame_blit_time", "event APP/Hardware/info/gpu-logical-device",
                   "group GPUConfiguration/gpu_device"]


class Failed(Exception):
    pass


def run(what, command, env=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=full_env)
    out = completed.stdout.decode("utf-8", "replace")
    if completed.returncode != 0:
        raise Failed(f"{what} failed ({completed.returncode}):\n{out}")
    print(f"-- {what}: ok")
    return out


def check_package(o, prefix, major):
    """The problems of the installed package, as lines."""
    problems = [f"missing {f}" for f in PACKAGE_FILES if not os.path.exists(os.path.join(prefix, f))]
    major_text, minor, patch = o.version.split(".")
    header = os.path.join(prefix, "include/Velmark/Version.h")
    if os.path.exists(header):
        with open(header, encoding="utf-8") as f:
            text = f.read()
        for line in (f"#define VELMARK_VERSION_MAJOR {major_text}\n", f"#define VELMARK_VERSION_MINOR {minor}\n",
                     f"#define VELMARK_VERSION_PATCH {patch}\n", f'#define VELMARK_VERSION_STRING "{o.version}"\n'):
            if line not in text:
                problems.append(f"Velmark/Version.h lacks: {line.strip()}")
    pc = os.path.join(prefix, "lib/pkgconfig/velmark.pc")
    if os.path.exists(pc):
        with open(pc, encoding="utf-8") as f:
            versions = [line.rstrip("\n") for line in f if line.startswith("Version: ")]
        if versions != [f"Version: {o.version}"]:
            problems.append(f"velmark.pc says {versions}, not 'Version: {o.version}'")
    if o.pkg_config and o.format == "elf":
        # The file is relocatable: its paths lead into this prefix.
        completed = subprocess.run([o.pkg_config, "--cflags-only-I", "--libs-only-L", "velmark"], capture_output=True,
                                   text=True, env=dict(os.environ, PKG_CONFIG_PATH=os.path.join(prefix, "lib/pkgconfig")))
        if completed.returncode != 0:
            problems.append(f"pkg-config velmark failed: {completed.stderr.strip()}")
        else:
            flags = re.findall(r"-[IL]\S+", completed.stdout)
            real = {os.path.realpath(flag[2:]) for flag in flags}
            if not {os.path.realpath(os.path.join(prefix, "include")), os.path.realpath(os.path.join(prefix, "lib"))} <= real:
                problems.append(f"pkg-config velmark gives {flags}, not {prefix}/include and {prefix}/lib")
    if o.format == "elf":
        # lib<name>.so -> lib<name>.so.<major> -> lib<name>.so.<version>, SONAME lib<name>.so.<major>.
        for name in ("Velmark", "moxcore", "moxappsupport"):
            real = os.path.join(prefix, "lib", f"lib{name}.so.{o.version}")
            if not os.path.isfile(real) or os.path.islink(real):
                problems.append(f"lib{name}.so.{o.version} is not installed as a file")
                continue
            for link in (f"lib{name}.so", f"lib{name}.so.{major}"):
                if os.path.realpath(os.path.join(prefix, "lib", link)) != os.path.realpath(real):
                    problems.append(f"{link} does not lead to lib{name}.so.{o.version}")
            dynamic = subprocess.run([o.objdump or "objdump", "-p", real], capture_output=True, text=True).stdout
            soname = re.search(r"SONAME +(\S+)", dynamic)
            found = soname.group(1) if soname else ""
            if found != f"lib{name}.so.{major}":
                problems.append(f"lib{name}.so.{o.version} has SONAME '{found}', not lib{name}.so.{major}")
    else:
        problems += [f"missing {f}" for f in ("bin/Velmark.dll", "bin/moxcore.dll", "bin/moxappsupport.dll")
                     if not os.path.exists(os.path.join(prefix, f))]
    # The testing kit: only with its component.
    controls = sorted(os.path.relpath(p, prefix)
                      for p in glob.glob(os.path.join(prefix, "**", "*HostControl.h"), recursive=True))
    if o.mode == "consumer":
        if controls:
            problems.append(f"the production package holds test controls: {controls}")
        problems += [f"the production package holds {f}" for f in KIT_FILES if os.path.exists(os.path.join(prefix, f))]
    else:
        problems += [f"missing {f}" for f in KIT_FILES if not os.path.exists(os.path.join(prefix, f))]
        if controls != ["include/velmark-testing/moxcore/HostControl.h"]:
            problems.append(f"HostControl.h must be installed once, under include/velmark-testing: {controls}")
    return problems


def test(o):
    match = re.fullmatch(r"([0-9]+)\.([0-9]+)\.([0-9]+)", o.version)
    if not match:
        raise Failed(f"--version must be x.y.z, not '{o.version}'")
    major = match.group(1)
    prefix = os.path.join(o.work_dir, "prefix")
    project_build = os.path.join(o.work_dir, "build")
    shutil.rmtree(o.work_dir, ignore_errors=True)
    os.makedirs(o.work_dir)

    if o.mode == "consumer":
        # Rules without a component form the default one, "Unspecified".
        run("install (default component)",
            [o.cmake, "--install", o.build_dir, "--prefix", prefix, "--component", "Unspecified"])
    else:
        run("install (all components)", [o.cmake, "--install", o.build_dir, "--prefix", prefix])
    problems = check_package(o, prefix, major)
    if problems:
        raise Failed(f"the installed package in {prefix} is not as expected:\n  " + "\n  ".join(problems))
    print("-- installed package: as expected")

    configure = [o.cmake, "-S", o.project_dir, "-B", project_build, "-G", o.generator]
    env = {}
    if o.mode == "embed-pkg-config":
        # The prefix is known to pkg-config only, not to CMake.
        env["PKG_CONFIG_PATH"] = os.path.join(prefix, "lib/pkgconfig")
        configure.append("-DEMBED_USE_PKG_CONFIG=ON")
        if o.pkg_config:
            configure.append(f"-DPKG_CONFIG_EXECUTABLE={o.pkg_config}")
    else:
        # Velmark_DIR rather than CMAKE_PREFIX_PATH: a cross toolchain
        # confines package searches to its own root.
        configure.append(f"-DVelmark_DIR={prefix}/lib/cmake/Velmark")
    if o.gtest_source_dir:
        configure.append(f"-DEMBED_GOOGLETEST_SOURCE_DIR={o.gtest_source_dir}")
    if o.make_program:
        configure.append(f"-DCMAKE_MAKE_PROGRAM={o.make_program}")
    if o.build_type:
        configure.append(f"-DCMAKE_BUILD_TYPE={o.build_type}")
    if o.toolchain_file:
        configure.append(f"-DCMAKE_TOOLCHAIN_FILE={o.toolchain_file}")
    elif o.cxx_compiler:
        # The module's interface carries standard-library types: same compiler.
        configure.append(f"-DCMAKE_CXX_COMPILER={o.cxx_compiler}")
    if o.cxx_flags:
        configure.append(f"-DCMAKE_CXX_FLAGS={o.cxx_flags}")
    if o.linker_flags:
        configure.append(f"-DCMAKE_EXE_LINKER_FLAGS={o.linker_flags}")
    run(f"configure {o.mode}", configure, env)
    run(f"build {o.mode}", [o.cmake, "--build", project_build])

    for program in (["velmark-consumer"] if o.mode == "consumer" else ["embed-app", "embed-tests"]):
        if o.emulator:
            # The installed DLLs stay in the prefix; Wine finds them through WINEPATH.
            out = run(f"run {program}", [o.emulator, os.path.join(project_build, program + ".exe")],
                      {"WINEPATH": f"Z:{prefix}/bin"})
        else:
            out = run(f"run {program}", [os.path.join(project_build, program)])
        if program == "embed-app":
            for line in EMBED_APP_LINES:
                if line not in out:
                    raise Failed(f"embed-app wrote no '{line}':\n{out}")
        print(out)

    if o.mode == "embed-cmake" and not o.toolchain_file:
        check_otlp_dependency_said(o, prefix)


def check_otlp_dependency_said(o, prefix):
    """A project requiring the Otlp component where libcurl cannot be found is
    told so by find_package, not left with a bare failure."""
    project = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "packaging", "wants-otlp")
    configure = [o.cmake, "-S", project, "-B", os.path.join(o.work_dir, "wants-otlp"), "-G", o.generator,
                 f"-DVelmark_DIR={prefix}/lib/cmake/Velmark", "-DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON"]
    if o.make_program:
        configure.append(f"-DCMAKE_MAKE_PROGRAM={o.make_program}")
    completed = subprocess.run(configure, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = completed.stdout.decode("utf-8", "replace")
    said = "component Otlp: the OTLP library links libcurl"
    if completed.returncode == 0 or said not in out:
        raise Failed(f"find_package(Velmark COMPONENTS Otlp) without libcurl: exit {completed.returncode}, "
                     f"not saying '{said}':\n{out}")
    print("-- find_package(Velmark COMPONENTS Otlp) without libcurl says so: ok")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", required=True, choices=["consumer", "embed-cmake", "embed-pkg-config"])
    for name in ("build-dir", "project-dir", "work-dir", "generator", "version"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--format", required=True, choices=["elf", "pe"])
    parser.add_argument("--cmake", default="cmake")
    for name in ("make-program", "build-type", "cxx-compiler", "cxx-flags", "linker-flags", "toolchain-file",
                 "emulator", "objdump", "pkg-config", "gtest-source-dir"):
        parser.add_argument("--" + name, default="")
    options = parser.parse_args()
    try:
        test(options)
    except (Failed, OSError) as error:
        print(f"consumer_test: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
