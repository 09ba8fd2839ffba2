#!/usr/bin/env python3
"""catalog/GenerateTables.cmake refuses a catalogue whose tallies disagree
between the event and the record that carry them, naming the fault, instead
of generating tables the testing kit, the tests and the OTLP encoder would
take as the catalogue's; and generates the catalogue as it is.

    generate_tables.py CMAKE GENERATOR CATALOGUE
"""
import json
import pathlib
import subprocess
import sys
import tempfile
import unittest

CMAKE, GENERATOR, CATALOGUE = sys.argv[1:4]

BLIT_EVENT = "aggregated-blit-performance"
BLIT_RECORD = "frame_blit_time"
INTEROP_RECORD = "display_renderer_interop"


def output(catalogue, name):
    for described in catalogue["outputs"]:
        if name in (described.get("eventName"), described.get("group")) and described["output"] in ("event", "group"):
            return described
    raise KeyError(name)


def item(catalogue, name, key):
    return next(i for i in output(catalogue, name)["items"] if i["key"] == key)


def limits_differ(catalogue):
    item(catalogue, BLIT_RECORD, "11.11___16.67")["limits"]["toMs"] = 16.7


def bands_reordered(catalogue):
    items = output(catalogue, BLIT_RECORD)["items"]
    items[1], items[2] = items[2], items[1]  # 120-240 fps and 90-120 fps


def failure_differs(catalogue):
    item(catalogue, INTEROP_RECORD, "DifferentAdapter")["failure"] = True


def outcome_missing(catalogue):
    del output(catalogue, INTEROP_RECORD)["items"][-1]


def bands_in_the_event_only(catalogue):
    aggregate = next(a for a in catalogue["aggregates"] if a["name"] == "frame_blit_time")
    aggregate["emits"] = [e for e in aggregate["emits"] if not e.startswith("group:")]


def emits_no_output(catalogue):
    catalogue["aggregates"][0]["emits"].append("group:GPUConfiguration/no_such_record")


CASES = [
    (limits_differ, "the band 60-90 fps has other limits in the event and the record"),
    (bands_reordered, 'the event\'s band "120-240 fps" stands beside the record\'s "90-120 fps"'),
    (failure_differs, "the outcome DifferentAdapter is a failure in only one of the event and the record"),
    (outcome_missing, "the aggregate InteropLogging reports 6 outcomes in its event and 5 in its record"),
    (bands_in_the_event_only, "the aggregate frame_blit_time reports bands in only one of an event and a record"),
    (emits_no_output, "an aggregate emits group:GPUConfiguration/no_such_record, which is no output"),
]


def generate(catalogue, work):
    source = pathlib.Path(work) / "catalogue.json"
    source.write_text(json.dumps(catalogue), encoding="utf-8")
    header = pathlib.Path(work) / "Tables.h"
    run = subprocess.run([CMAKE, f"-DINPUT={source}", f"-DOUTPUT={header}", "-P", GENERATOR],
                         capture_output=True, text=True, check=False)
    return run, header


class Generator(unittest.TestCase):
    def test_a_disagreeing_tally_is_refused_by_name(self):
        for mutate, message in CASES:
            with self.subTest(mutate.__name__), tempfile.TemporaryDirectory() as work:
                catalogue = json.loads(pathlib.Path(CATALOGUE).read_text(encoding="utf-8"))
                mutate(catalogue)
                run, header = generate(catalogue, work)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, " ".join(run.stderr.split()))
                self.assertFalse(header.exists())

    def test_the_catalogue_generates(self):
        with tempfile.TemporaryDirectory() as work:
            run, header = generate(json.loads(pathlib.Path(CATALOGUE).read_text(encoding="utf-8")), work)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertIn('{"60-90 fps", "mox", "display_blit_60_90_fps_count", "11.11___16.67",',
                          header.read_text(encoding="utf-8"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
