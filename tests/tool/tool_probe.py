"""The probe: a well-formed trace with the machine's findings; on a prepared
sysfs tree (on Windows, a prepared adapter registry key), the adapters by name
and driver version."""

import json
import os
import shutil
import subprocess

from toolharness import fail

TYPES = {"event", "record", "group", "marker", "activity", "task", "result"}

# address, class, vendor, device, driver, driver version
DEVICES = [
    ("0000:00:02.0", "0x030000", "0xabcd", "0x0002", "gxdrv", ""),
    ("0000:01:00.0", "0x030200", "0xABCD", "0x0001", "gxpro", "7.1.2"),
    ("0000:02:00.0", "0x038000", "0x1234", "0x5678", "", ""),
    ("0000:03:00.0", "0x038000", "0xffff", "0x5678", "", ""),
    ("0000:00:1f.0", "0x060100", "0xabcd", "0x0001", "isa", ""),
]

EXPECTED_ADAPTERS = [
    '"name":"NumPhysicalDevices","value":"4"',
    '{"key":"name","value":"Example Graphics Ltd Example GX 200 [Mobile]"},'
    '{"key":"driver_version","value":"gxdrv (version unknown)"}',
    '"value":"Example Graphics Ltd Example GX 100"},{"key":"driver_version","value":"gxpro 7.1.2"}',
    '"value":"Known Vendor Only (1234:5678)"},{"key":"driver_version","value":"(no driver)"}',
    '"value":"ffff:5678"},{"key":"driver_version","value":"(no driver)"}',
]


def make_sysfs(root):
    shutil.rmtree(root, ignore_errors=True)
    for address, klass, vendor, device, driver, version in DEVICES:
        directory = os.path.join(root, "bus", "pci", "devices", address)
        os.makedirs(directory)
        for name, value in (("class", klass), ("vendor", vendor), ("device", device)):
            with open(os.path.join(directory, name), "w") as f:
                f.write(value + "\n")
        if driver:
            os.makedirs(os.path.join(root, "bus", "pci", "drivers", driver), exist_ok=True)
            os.makedirs(os.path.join(root, "module", driver), exist_ok=True)
            os.symlink("../../drivers/" + driver, os.path.join(directory, "driver"))
        if version:
            with open(os.path.join(root, "module", driver, "version"), "w") as f:
                f.write(version + "\n")


def check_probe(ctx, extra_args, expected):
    result = ctx.run("probe", "--format", "jsonl", "--frames", "30", *extra_args).expect(0, "probe")
    text = result.out.decode("utf-8")
    if not text.endswith("\n"):
        fail("the probe's trace does not end with a line end")
    lines = text[:-1].split("\n")
    for line in lines:
        try:
            kind = json.loads(line).get("type")
        except ValueError as error:
            fail(f"not a trace line: {line}\n{error}")
        if kind not in TYPES:
            fail(f"unknown line type {kind}: {line}")
    for needed in ['"name":"NumPhysicalDevices"', '"eventName":"aggregated-blit-performance"',
                   '"group":"frame_blit_time"', '"call":"GetSessionLoggingValue","value":{"count":30,',
                   '"name":"RemoteSession"'] + expected:
        if needed not in text:
            fail(f"the probe's trace lacks {needed}:\n{text}")
    return f"{len(lines)} well-formed lines"


def test_probe(ctx):
    return check_probe(ctx, [], [])


VIDEO_KEY = r"HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Video"


def reg(ctx, *args):
    """Runs the target's reg.exe (through the emulator)."""
    result = subprocess.run([ctx.emulator, "reg", *args], stdin=subprocess.DEVNULL, capture_output=True)
    if result.returncode != 0:
        fail(f"reg {' '.join(args)}: exit {result.returncode}\n{result.stdout.decode(errors='replace')}"
             f"{result.stderr.decode(errors='replace')}")
    return result.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def adapter_keys(ctx):
    """The adapters' registry keys under Control\\Video, by their DriverDesc."""
    keys, key = {}, None
    for line in reg(ctx, "query", VIDEO_KEY, "/s").split("\n"):
        if line.startswith("HKEY_"):
            key = line.strip()
        elif key and line.split(None, 2)[:2] == ["DriverDesc", "REG_SZ"]:
            keys[line.split(None, 2)[2].strip()] = key
    return keys


def probe_adapters(ctx):
    """The adapters of a probe's trace: (name, driver version) in order."""
    text = ctx.run("probe", "--format", "jsonl", "--frames", "3").expect(0, "probe").out.decode("utf-8")
    adapters = []
    for line in text.splitlines():
        record = json.loads(line)
        if record.get("type") == "group" and record.get("group") == "physical_gpu_device":
            pairs = {pair["key"]: pair["value"] for pair in record["pairs"]}
            adapters.append((pairs["name"], pairs["driver_version"]))
    return adapters


def windows_adapters(ctx):
    """On Windows: the adapters EnumDisplayDevicesW lists (Wine has one), and
    the driver version read from the adapter's registry key, here set for
    the test and removed after it."""
    before = probe_adapters(ctx)
    keys = adapter_keys(ctx)
    if not before or any(name not in keys for name, _ in before):
        fail(f"the probe's adapters {before} should be those of the registry {sorted(keys)}")
    name = before[0][0]
    version = "31.0.15.5222"
    reg(ctx, "add", keys[name], "/v", "DriverVersion", "/t", "REG_SZ", "/d", version, "/f")
    try:
        after = probe_adapters(ctx)
    finally:
        reg(ctx, "delete", keys[name], "/v", "DriverVersion", "/f")
    if after != [(name, version)] + before[1:]:
        fail(f"with DriverVersion {version} in {keys[name]}, the probe should report {[(name, version)] + before[1:]}"
             f", got {after}")
    return f"{len(after)} adapters, {name} version {version}"


def test_probe_adapters(ctx):
    if ctx.cross:
        return windows_adapters(ctx)
    root = os.path.join(ctx.work, "sys")
    make_sysfs(root)
    return check_probe(ctx, ["--sysfs-root", root, "--pci-ids", ctx.path("tests", "tool", "fixtures", "pci.ids")],
                       EXPECTED_ADAPTERS)
