#!/usr/bin/env python3
"""Writes the seed corpus of the call decoder (CallDecoder.cpp) into corpus/,
and into seed-steps.txt the steps each seed means.

Each seed is a call sequence in the decoder's byte form: one step byte, then
the bytes its arguments read. The step numbers (the functions' ids and the host
steps), the parameters of every call and the byte limits come from the lists
the decoder is built from (tools/exported-api/ExportedApi.def and
CallBytes.def), and every argument's bytes are checked against its parameter's
type, so a seed cannot silently turn into another call sequence; the replay
(test_reliability_corpus) decodes each seed and compares its steps with
seed-steps.txt. A function's id does not depend on its place in the list, so a
new function leaves every seed as it is.

    make_seed_corpus.py            writes corpus/seed-* and seed-steps.txt
    make_seed_corpus.py --check    fails when they differ from what the lists
                                   make (regenerate them, deliberately)
"""
import os
import random
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STEPS_FILE = os.path.join(HERE, "seed-steps.txt")
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(ROOT, "tools", "exported-api"))
import exported_api  # noqa: E402


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def without_comments(text):
    return re.sub(r"//[^\n]*", "", text)


def byte_form():
    text = without_comments(read(os.path.join(HERE, "CallBytes.def")))
    steps = [(name, int(weight)) for name, weight in re.findall(r"VELMARK_HOST_STEP\((\w+),\s*(\d+)\)", text)]
    limits = {name: int(value) for name, value in re.findall(r"VELMARK_BYTE_LIMIT\((\w+),\s*(\d+)\)", text)}
    return steps, limits


PARAMETERS = dict(exported_api.functions())
IDS = exported_api.ids()
HOST_STEPS, LIMITS = byte_form()
STEP_NUMBERS = LIMITS["kStepNumbers"]
NUMBER_LIMIT = LIMITS["kNumberEdgeLimit"]
TEXT_LIMIT = LIMITS["kTextEdgeLimit"]

# Each step's first number; a host step of weight w has w numbers in a row.
OPS = dict(IDS)
NAMES = {number: name for name, number in IDS.items()}
_next = LIMITS["kFunctionIds"]
for step, weight in HOST_STEPS:
    OPS[step] = _next
    for number in range(_next, _next + weight):
        NAMES[number] = step
    _next += weight

# The random seeds draw their steps from the functions with the ids below and
# the host steps: the functions there were when they were made, so that a new
# function leaves them as they are too. The fuzzer reaches a new function by
# its id from the first run.
RANDOM_SEED_IDS = 37


# ---- argument bytes by type ----
# Each reader takes the bytes from `data` at `at` as the decoder reads a value
# of the type and answers where the value ends.

def scalar(raw_size):
    def take(data, at):
        return at + 1 + (raw_size if data[at] >= NUMBER_LIMIT else 0)
    return take


def text(data, at):
    return at + 1 if data[at] < TEXT_LIMIT else at + 2 + data[at + 1] % 64


def guid(data, at):
    return at + 1 + (16 if data[at] % 8 == 7 else 0)


def repeated(reader, count):
    def take(data, at):
        for _ in range(count):
            at = reader(data, at)
        return at
    return take


def sequence(*readers):
    def take(data, at):
        for reader in readers:
            at = reader(data, at)
        return at
    return take


FLOAT = scalar(4)
INT = scalar(4)
READERS = {
    "int": INT, "unsigned int": INT, "SessionLogKey": INT, "SurfaceRendererInteropResult": INT,
    "std::uint64_t": lambda data, at: at + 8,
    "float": FLOAT, "double": scalar(8), "bool": lambda data, at: at + 1,
    "std::string": text, "UTF8String": text, "Guid": guid,
    "RectT<int>": repeated(INT, 4),
    "VXBenchmarkData": repeated(FLOAT, 13),
    "VXExperimentData": sequence(text, INT, repeated(FLOAT, 5)),
}


def components(data, at):
    count = data[at] % 4
    at += 1
    for _ in range(count):
        at = text(data, text(data, at))  # a component's name and version
    return at + 1  # whether the registry is there


# The bytes each host step reads (CallDecoder.cpp, ChangeHost).
HOST_READERS = {
    "Switch": lambda data, at: text(data, at + 1) if data[at] % 6 == 4 else at + 1,
    "Logger": lambda data, at: at + 1,
    "GroupFails": lambda data, at: at + 1,
    "CPUExecutor": lambda data, at: at + 1,
    "RunPending": lambda data, at: at,
    "Sink": lambda data, at: at + 1,
    "Remote": lambda data, at: at + 2 if data[at] & 1 else at + 1,
    "Components": components,
    "Fault": lambda data, at: at + 2,
    "FailAllocation": lambda data, at: at + 1,
}


base_type = exported_api.base_type


def check_argument(function, cpp_type, name, data, after_guid):
    if not data:
        raise SystemExit("%s: no bytes for %s" % (function, name))
    at = 0
    kind = base_type(cpp_type)
    if kind == "Guid" and after_guid:
        at = 1  # true repeats the Guid before
        if data[0] & 1:
            if len(data) != 1:
                raise SystemExit("%s: %s repeats the Guid before: one byte" % (function, name))
            return
    if READERS[kind](data, at) != len(data):
        raise SystemExit("%s: the bytes of %s are not one %s" % (function, name, kind))


class Steps:
    """A call sequence: its steps, each a name and the bytes it reads."""

    def __init__(self, steps=()):
        self.steps = list(steps)

    def __add__(self, other):
        return Steps(self.steps + other.steps)

    def data(self):
        return b"".join(data for _, data in self.steps)


def op(name, *args, alias=0):
    """One step: a function (one bytes object per parameter) or a host step
    (its bytes); `alias` picks another of the step byte's values."""
    if name not in OPS:
        raise SystemExit("%s is neither a listed function nor a host step" % name)
    if name in PARAMETERS:
        params = PARAMETERS[name]
        if len(args) != len(params):
            raise SystemExit("%s takes %d arguments, not %d" % (name, len(params), len(args)))
        after_guid = False
        for (cpp_type, param), data in zip(params, args):
            check_argument(name, cpp_type, param, data, after_guid)
            after_guid = after_guid or base_type(cpp_type) == "Guid"
    else:
        data = b"".join(args)
        if HOST_READERS[name](data + b"\0", 0) != len(data):
            raise SystemExit("%s: the bytes %s are not what the host step reads" % (name, data.hex()))
    return Steps([(name, bytes([OPS[name] + STEP_NUMBERS * alias]) + b"".join(args))])


def raw_double(value):
    return bytes([NUMBER_LIMIT]) + struct.pack("<d", value)


def raw_text(data):
    return bytes([TEXT_LIMIT, len(data)]) + data


def b(*values):
    return bytes(values)


class RandomBytes:
    """Bytes drawn from `rng` as a reader asks for them."""

    def __init__(self, rng):
        self.rng = rng
        self.drawn = bytearray()

    def __getitem__(self, at):
        while len(self.drawn) <= at:
            self.drawn.append(self.rng.randrange(256))
        return self.drawn[at]

    def take(self, end):
        if end:
            self[end - 1]
        return bytes(self.drawn[:end])


def random_step(rng, number):
    """The step `number` with random arguments, each read as its type."""
    name = NAMES[number]
    alias = rng.randrange(256 // STEP_NUMBERS)
    if name not in PARAMETERS:
        data = RandomBytes(rng)
        return op(name, data.take(HOST_READERS[name](data, 0)), alias=alias)
    args = []
    after_guid = False
    for cpp_type, _ in PARAMETERS[name]:
        kind = base_type(cpp_type)
        data = RandomBytes(rng)
        if kind == "Guid" and after_guid and data[0] & 1:
            args.append(data.take(1))
        else:
            args.append(data.take(READERS[kind](data, 1 if kind == "Guid" and after_guid else 0)))
        after_guid = after_guid or kind == "Guid"
    return op(name, *args, alias=alias)


def random_seed(rng, size):
    """Random steps, up to about `size` bytes (the fuzzer's inputs grow to the
    longest seed, and longer inputs run slower)."""
    numbers = sorted(number for number, name in NAMES.items() if name not in IDS or IDS[name] < RANDOM_SEED_IDS)
    out = Steps()
    while len(out.data()) < size:
        out += random_step(rng, rng.choice(numbers))
    return out


# ---- the seeds ----

def session():
    out = op("Initialize")
    for edge in range(9):
        out += op("LogTimeInBucket", b(edge))
    out += op("LogTimeInBucket", raw_double(33.0)) + op("LogTimeInBucket", raw_double(5e-324))
    for outcome in range(8):
        out += op("LogSurfaceInterop", b(outcome))
    out += op("LogSessionValue", b(0), b(10)) + op("GetSessionLoggingValue", b(0))
    out += op("FlushTimeBucketLogging") + op("FlushInteropLogging", b(2), raw_text(b"\xff\x00x"))
    out += op("Logger", b(0)) + op("LogTimeInBucket", b(2)) + op("FlushTimeBucketLogging")
    out += op("Logger", b(1)) + op("FlushTimeBucketLogging") + op("ResetSessionLogging") + op("Terminate")
    out += op("LogTimeInBucket", b(2)) + op("FlushTimeBucketLogging")
    return out


def every_function():
    out = op("Initialize") + op("Accumulator::GetGroupManager")
    out += op("LogVXDevice", b(2), b(0) * 8, b(4), b(6), b(5), b(9), b(10), b(1), b(12), b(7))
    out += op("Components", b(2), b(1), b(2), b(4), b(5), b(1))
    out += op("LogPhysicalDevices") + op("LogLogicalDeviceCount", b(7))
    out += op("LogGPUSniffer", b(7), b(6), b(5), b(6), b(7)) + op("LogGPUSnifferFailure", b(3), b(4), b(6))
    out += op("LogVXBenchmark", b(1), b(2), b(3), b(5), b(6), bytes(range(13)))
    out += op("LogVXExperiments", b(0), b(1), b(9, 6, 6, 7, 8, 10, 12))
    out += op("LogNewProjectRenderer", b(1), b(0, 0))
    out += op("LogSwitchRenderer", b(7) + bytes(range(16)), b(0, 3))
    out += op("LeaveTrailForCurrentRenderer", b(7) + b(0xff) * 16)
    out += op("LogTDREvent", b(6), b(2)) + op("LogTDRRecovery", b(7), b(4))
    out += op("LeaveTrailForSystemGPUType", b(1), b(0))
    out += op("LogExcessiveLoadTime", b(2), b(6), b(3), b(6), b(7))
    out += op("LogFindModuleOrder", b(5), b(7), b(2), b(6)) + op("LogKernelLoadingComplete", b(1), b(0), b(7), b(9))
    out += op("LogNotPreloaded", b(3), b(6), b(9), b(10))
    out += op("BeginKernelLoadingActivity") + op("EndKernelLoadingActivity") + op("EndKernelLoadingActivity")
    out += op("LogInitializeDisplayFrameworkSuccess", b(2), b(1), b(0))
    out += op("LogInitializeDisplayFrameworkFailure", b(0), b(3), b(5))
    out += op("LogMonitorDetected", b(4), b(6, 7, 6, 7), b(6), b(1), b(0), b(6))
    out += op("LogDisplayProfile", b(1), b(0)) + op("LogSurface", b(2), b(6, 7, 6, 7), b(11))
    out += op("LeaveTrailForCurrentSurface", b(2), b(3), b(1)) + op("LogRemoteSession") + op("Remote", b(1), b(1))
    out += op("LogRemoteSession") + op("Accumulator::GetGroupManagerLock") + op("FlushTimeBucketLogging")
    out += op("Terminate")
    return out


def faults():
    out = op("Initialize") + op("LogTimeInBucket", b(2)) + op("LogSurfaceInterop", b(0))
    for fault in range(9):
        out += op("Fault", b(fault), b(1))
        out += op("FlushTimeBucketLogging") + op("FlushInteropLogging", b(1), b(1))
        out += op("LogVXDevice", b(1), b(0) * 8, b(1), b(0), b(1), b(1), b(2), b(0), b(2), b(0))
        out += op("LeaveTrailForCurrentRenderer", b(0)) + op("BeginKernelLoadingActivity") + op("Initialize")
        out += op("LogRemoteSession") + op("LogGPUSniffer", b(0), b(0), b(0), b(0), b(0))
        out += op("Fault", b(fault), b(0))
    return out


def allocations():
    out = Steps()
    for n in range(1, 24):
        out += op("FailAllocation", b(n)) + op("Initialize") + op("LogTimeInBucket", b(2))
        out += op("LogSurfaceInterop", b(1)) + op("FlushTimeBucketLogging") + op("FlushInteropLogging", b(9), b(2))
        out += op("LogSurface", b(9), b(0, 0, 6, 7), b(3)) + op("Terminate")
    return out


def host_changes():
    out = op("Logger", b(0)) + op("LogGPUSniffer", b(4), b(1), b(0), b(3), b(2)) + op("RunPending")
    out += op("CPUExecutor", b(0)) + op("LogGPUSniffer", b(4), b(1), b(0), b(3), b(2)) + op("CPUExecutor", b(1))
    out += op("LogVXBenchmark", b(1), b(1), b(1), b(3), b(3), b(3) * 13) + op("RunPending")
    for choice in range(6):
        # Choice 4 reads its text; the others take none.
        text = raw_text(b"tru\x00e") if choice == 4 else b""
        out += op("Switch", b(choice), text) + op("LogTDREvent", b(0), b(0))
    out += op("GroupFails", b(1)) + op("Initialize") + op("LogTimeInBucket", b(3)) + op("FlushTimeBucketLogging")
    out += op("GroupFails", b(0)) + op("Sink", b(0))
    out += op("LogMonitorDetected", b(1), b(0) * 4, b(0), b(0), b(0), b(0)) + op("Sink", b(1))
    out += op("Components", b(3), b(0), b(1), b(2), b(3), b(4), b(5), b(0))
    out += op("Logger", b(1)) + op("RunPending") + op("LogPhysicalDevices")
    return out


def seeds():
    made = {
        "seed-session": session(),
        "seed-every-function": every_function(),
        "seed-faults": faults(),
        "seed-allocations": allocations(),
        "seed-host-changes": host_changes(),
    }
    rng = random.Random(8)
    for i in range(3):
        made["seed-random-%d" % i] = random_seed(rng, 400)
    return made


def steps_text(made):
    lines = ["# The steps each seed of corpus/ means, written by make_seed_corpus.py: a seed's name, then",
             "# one line per step, its name and the bytes it reads. test_reliability_corpus decodes the seeds",
             "# and compares."]
    for name, steps in sorted(made.items()):
        lines.append(name)
        lines += ["  %s %d" % step for step in ((step, len(data)) for step, data in steps.steps)]
    return "\n".join(lines) + "\n"


def main():
    corpus = os.path.join(HERE, "corpus")
    made = seeds()
    for name, steps in made.items():
        # The decoder reads at most 256 steps (not counting those made inside
        # a registry lock holder's step); a longer seed would lose its end.
        if len(steps.steps) > 256:
            raise SystemExit("%s has %d steps, more than the decoder reads" % (name, len(steps.steps)))
    listing = steps_text(made)
    if sys.argv[1:] == ["--check"]:
        stale = []
        for name, steps in sorted(made.items()):
            path = os.path.join(corpus, name)
            if not os.path.exists(path) or read_bytes(path) != steps.data():
                stale.append("corpus/" + name)
        if not os.path.exists(STEPS_FILE) or read_bytes(STEPS_FILE) != listing.encode("utf-8"):
            stale.append(os.path.basename(STEPS_FILE))
        if stale:
            print("make_seed_corpus: %s differ(s) from what the call lists make: a call was renumbered or retyped, "
                  "a host step changed, or a seed was changed in this script. Run "
                  "tests/reliability/make_seed_corpus.py and commit the corpus." % ", ".join(stale), file=sys.stderr)
            return 1
        print("make_seed_corpus: %d seeds match the call lists" % len(made))
        return 0
    if sys.argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    os.makedirs(corpus, exist_ok=True)
    for name, steps in made.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(steps.data())
    with open(STEPS_FILE, "wb") as f:
        f.write(listing.encode("utf-8"))
    return 0


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


if __name__ == "__main__":
    sys.exit(main())
