#!/usr/bin/env python3
"""Writes the seed corpus of the call decoder (CallDecoder.cpp) into corpus/.

Each seed is a call sequence in the decoder's byte form: one operation byte,
then the bytes its arguments read. Argument bytes below the decoder's edge
limits pick an edge value; the rest read raw bytes.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OPS = {
    "Initialize": 0, "Terminate": 1, "LogRemoteSession": 2, "LogSessionValue": 3, "GetSessionLoggingValue": 4,
    "ResetSessionLogging": 5, "LogSurfaceInterop": 6, "FlushInteropLogging": 7, "LogTimeInBucket": 8,
    "FlushTimeBucketLogging": 9, "LogVXDevice": 10, "LogPhysicalDevices": 11, "LogLogicalDeviceCount": 12,
    "LogGPUSniffer": 13, "LogGPUSnifferFailure": 14, "LogVXBenchmark": 15, "LogVXExperiments": 16,
    "LogNewProjectRenderer": 17, "LogSwitchRenderer": 18, "LeaveTrailForCurrentRenderer": 19, "LogTDREvent": 20,
    "LogTDRRecovery": 21, "LeaveTrailForSystemGPUType": 22, "LogExcessiveLoadTime": 23, "LogFindModuleOrder": 24,
    "LogKernelLoadingComplete": 25, "LogNotPreloaded": 26, "Begin": 27, "End": 28, "DisplaySuccess": 29,
    "DisplayFailure": 30, "Monitor": 31, "DisplayProfile": 32, "LogSurface": 33, "TrailSurface": 34,
    "HoldLock": 35, "Switch": 36, "Logger": 38, "GroupFails": 39, "CPUExecutor": 40, "RunPending": 41,
    "Sink": 42, "Remote": 43, "Components": 44, "Fault": 45, "FailAllocation": 47,
}


def raw_double(value):
    return bytes([250]) + struct.pack("<d", value)


def raw_text(data):
    return bytes([200, len(data)]) + data


def op(name, *args):
    return bytes([OPS[name]]) + b"".join(args)


def b(*values):
    return bytes(values)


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
    out = op("Initialize")
    out += op("LogVXDevice", b(2), b(0) * 8, b(4), b(6), b(5), b(9), b(10), b(1), b(12), b(7))
    out += op("Components", b(2), b(1), b(2), b(4), b(5), b(1))
    out += op("LogPhysicalDevices") + op("LogLogicalDeviceCount", b(7))
    out += op("LogGPUSniffer", b(7), b(6), b(5), b(6), b(7)) + op("LogGPUSnifferFailure", b(3), b(4), b(6))
    out += op("LogVXBenchmark", b(1), b(2), b(3), b(5), b(6), *[b(i) for i in range(13)])
    out += op("LogVXExperiments", b(0), b(1), b(9), b(6), b(6), b(7), b(8), b(10), b(12))
    out += op("LogNewProjectRenderer", b(1), b(0)) + op("LogSwitchRenderer", b(7), bytes(range(16)), b(0), b(3))
    out += op("LeaveTrailForCurrentRenderer", b(7), b(0xff) * 16)
    out += op("LogTDREvent", b(6), b(2)) + op("LogTDRRecovery", b(7), b(4))
    out += op("LeaveTrailForSystemGPUType", b(1), b(0))
    out += op("LogExcessiveLoadTime", b(2), b(6), b(3), b(6), b(7))
    out += op("LogFindModuleOrder", b(5), b(7), b(2), b(6)) + op("LogKernelLoadingComplete", b(1), b(0), b(7), b(9))
    out += op("LogNotPreloaded", b(3), b(6), b(9), b(10)) + op("Begin") + op("End") + op("End")
    out += op("DisplaySuccess", b(2), b(1), b(0)) + op("DisplayFailure", b(0), b(3), b(5))
    out += op("Monitor", b(4), b(6), b(7), b(6), b(7), b(6), b(1), b(0), b(6))
    out += op("DisplayProfile", b(1), b(0)) + op("LogSurface", b(2), b(6), b(7), b(6), b(7), b(11))
    out += op("TrailSurface", b(2), b(3), b(1)) + op("LogRemoteSession") + op("Remote", b(1), b(1))
    out += op("LogRemoteSession") + op("HoldLock", op("FlushTimeBucketLogging")) + op("Terminate")
    return out


def faults():
    out = op("Initialize") + op("LogTimeInBucket", b(2)) + op("LogSurfaceInterop", b(0))
    for fault in range(9):
        out += op("Fault", b(fault), b(1))
        out += op("FlushTimeBucketLogging") + op("FlushInteropLogging", b(1), b(1))
        out += op("LogVXDevice", b(1), b(0) * 8, b(1), b(0), b(1), b(1), b(2), b(0), b(2), b(0))
        out += op("LeaveTrailForCurrentRenderer", b(0)) + op("Begin") + op("Initialize") + op("LogRemoteSession")
        out += op("LogGPUSniffer", b(0), b(0), b(0), b(0), b(0))
        out += op("Fault", b(fault), b(0))
    return out


def allocations():
    out = b""
    for n in range(1, 24):
        out += op("FailAllocation", b(n)) + op("Initialize") + op("LogTimeInBucket", b(2))
        out += op("LogSurfaceInterop", b(1)) + op("FlushTimeBucketLogging") + op("FlushInteropLogging", b(9), b(2))
        out += op("LogSurface", b(9), b(0), b(0), b(6), b(7), b(3)) + op("Terminate")
    return out


def host_changes():
    out = op("Logger", b(0)) + op("LogGPUSniffer", b(4), b(1), b(0), b(3), b(2)) + op("RunPending")
    out += op("CPUExecutor", b(0)) + op("LogGPUSniffer", b(4), b(1), b(0), b(3), b(2)) + op("CPUExecutor", b(1))
    out += op("LogVXBenchmark", b(1), b(1), b(1), b(3), b(3), *[b(3)] * 13) + op("RunPending")
    for choice in range(6):
        out += op("Switch", b(choice), raw_text(b"tru\x00e")) + op("LogTDREvent", b(0), b(0))
    out += op("GroupFails", b(1)) + op("Initialize") + op("LogTimeInBucket", b(3)) + op("FlushTimeBucketLogging")
    out += op("GroupFails", b(0)) + op("Sink", b(0)) + op("Monitor", b(1), *[b(0)] * 8) + op("Sink", b(1))
    out += op("Components", b(3), b(0), b(1), b(2), b(3), b(4), b(5), b(0))
    out += op("Logger", b(1)) + op("RunPending") + op("LogPhysicalDevices")
    return out


def main():
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    seeds = {
        "seed-session": session(),
        "seed-every-function": every_function(),
        "seed-faults": faults(),
        "seed-allocations": allocations(),
        "seed-host-changes": host_changes(),
    }
    rng = random.Random(8)
    for i in range(3):
        seeds["seed-random-%d" % i] = bytes(rng.randrange(256) for _ in range(400))
    for name, data in seeds.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
