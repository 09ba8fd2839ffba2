#!/usr/bin/env python3
"""The HTML report of a real store, rendered by headless Chromium.

Builds a store holding a demo run, a probe run and a script run whose texts
are markup, writes the report page, lets Chromium render it and checks the
rendered DOM: every bar of the charts carries the count the store holds (the
expected counts are summed here from `export`, not taken from the report),
the bars of a row share its width by their counts, and nothing from the
store became an element. A screenshot of the page is left in the work
directory for people to look at.

    report_browser.py --tool build/default/bin/velmark-host --work DIR

Chromium is found from VELMARK_CHROMIUM, else as chromium,
chromium-headless-shell or chromium-browser on PATH; without it the test
fails (scripts/install-deps.sh installs it).
"""

import argparse
import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile

HOSTILE_DEVICE = "<script>document.title='injected'</script><img src=x id=injected-img onerror=alert(1)>"
HOSTILE_VENDOR = '<b id="injected-b">Vendor</b>'
HOSTILE_MONITOR = '</td></tr></table><h1 id="injected-h1">monitor</h1>'
HOSTILE_DISPLAY = '<i id="injected-i">DirectX</i>'
HOSTILE_RENDERER = "CUDA & <u id=injected-u>"

BANDS = [
    ("display_blit_240_above_fps_count", "0.00___4.17"),
    ("display_blit_120_240_fps_count", "4.17___8.33"),
    ("display_blit_90_120_fps_count", "8.33___11.11"),
    ("display_blit_60_90_fps_count", "11.11___16.67"),
    ("display_blit_50_60_fps_count", "16.67___20.00"),
    ("display_blit_30_50_fps_count", "20.00___33.33"),
    ("display_blit_24_30_fps_count", "33.33___41.67"),
    ("display_blit_12_24_fps_count", "41.67___83.33"),
    ("display_blit_5_12_fps_count", "83.33___200.00"),
    ("display_blit_0_5_fps_count", "200.00___10000.00"),
]
OUTCOMES = ["Device", "Host", "DifferentAdapter", "DeviceInteropFailure", "InteropValidationError",
            "CatastrophicError"]
BAR_START, BAR_WIDTH = 190.0, 520.0


def script_lines():
    def call(name, **args):
        return json.dumps({"call": name, "args": args}) if args else json.dumps({"call": name})

    lines = [json.dumps({"host": "remote", "value": False}), call("Initialize"),
             call("LogVXDevice", deviceName=HOSTILE_DEVICE, totalMemoryBytes=1024, framework="CUDA", deviceIndex=0,
                  vendor=HOSTILE_VENDOR, deviceType="GPU", version=1.0, integrated=False, computeCapability=8.6,
                  instructionWidth=32),
             call("LogMonitorDetected", monitorName=HOSTILE_MONITOR, bounds=[0, 0, 800, 600], refreshRate=60,
                  hdrSupportEnabled=False, hdrSupportExists=False, displayIndex=0)]
    lines += [call("LogTimeInBucket", blitTimeMs=t) for t in [16.0] * 5 + [30.0] * 2 + [100.0]]
    lines.append(call("FlushTimeBucketLogging"))
    # A flush without a logger sends its event only; the next one reports
    # those counts again, with its record.
    lines.append(json.dumps({"host": "logger", "present": False}))
    lines += [call("LogTimeInBucket", blitTimeMs=5.0)] * 3
    lines.append(call("FlushTimeBucketLogging"))
    lines.append(json.dumps({"host": "logger", "present": True}))
    lines += [call("LogTimeInBucket", blitTimeMs=250.0), call("FlushTimeBucketLogging")]
    lines += [call("LogSurfaceInterop", result=r) for r in (0, 0, 0, 3)]
    lines.append(call("FlushInteropLogging", displayFramework=HOSTILE_DISPLAY, rendererFramework=HOSTILE_RENDERER))
    lines.append(call("Terminate"))
    return lines


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)
    if result.returncode != 0:
        sys.exit("FAILED: %s exited %d\n%s" % (" ".join(command), result.returncode,
                                                result.stderr.decode(errors="replace")))
    return result.stdout


def expected_counts(tool, store, runs):
    """Per run id and for "all": band counts from the stored records and
    from the stored events, and interop counts per (display, renderer) from
    the stored records."""
    bands, event_bands, interop = {}, {}, {}
    for run_id in runs:
        per_band = [0] * len(BANDS)
        per_event_band = [0] * len(BANDS)
        pairs = {}
        for line in run([tool, "export", store, "--run", str(run_id)]).decode().splitlines():
            output = json.loads(line)
            if output["type"] == "event" and output["eventName"] == "aggregated-blit-performance":
                items = {item["key"]: item["value"] for item in output["items"]}
                for i, (key, _) in enumerate(BANDS):
                    per_event_band[i] += int(items[key])
            if output["type"] != "group" or "event" in output or output["area"] != "GPUConfiguration":
                continue
            values = {pair["key"]: pair["value"] for pair in output["pairs"]}
            if output["group"] == "frame_blit_time":
                for i, (_, label) in enumerate(BANDS):
                    per_band[i] += int(values[label])
            elif output["group"] == "display_renderer_interop":
                key = (values["DisplayFramework"], values["RendererFramework"])
                counts = pairs.setdefault(key, [0] * len(OUTCOMES))
                for i, outcome in enumerate(OUTCOMES):
                    counts[i] += int(values[outcome])
        bands[str(run_id)] = per_band
        event_bands[str(run_id)] = per_event_band
        interop[str(run_id)] = pairs
    for per_run in (bands, event_bands):
        per_run["all"] = [sum(per_run[str(r)][i] for r in runs) for i in range(len(BANDS))]
    return bands, event_bands, interop


class Dom(html.parser.HTMLParser):
    """The rendered DOM: the elements met, the text, and the chart bars."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []
        self.ids = set()
        self.text = []
        self.chart = None
        self.row = None
        self.rows = {}  # chart -> [(row, data-total, [(segment, count, x, width)])], in page order

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "svg" and "data-chart" in attrs:
            self.chart = attrs["data-chart"]
            self.rows[self.chart] = []
        elif tag == "g" and self.chart and "data-row" in attrs:
            self.row = (attrs["data-row"], int(attrs["data-total"]), [])
            self.rows[self.chart].append(self.row)
        elif tag == "rect" and self.chart and self.row is not None and "data-count" in attrs:
            self.row[2].append(
                (attrs["data-segment"], int(attrs["data-count"]), float(attrs["x"]), float(attrs["width"])))

    def handle_endtag(self, tag):
        if tag == "svg":
            self.chart = None
        elif tag == "g":
            self.row = None

    def handle_data(self, data):
        self.text.append(data)


def find_chromium():
    named = os.environ.get("VELMARK_CHROMIUM")
    if named:
        return named
    for name in ("chromium", "chromium-headless-shell", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    sys.exit("FAILED: no Chromium (set VELMARK_CHROMIUM, or install Debian's chromium: scripts/install-deps.sh)")


def chromium(binary, profile, *arguments):
    command = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return run(command + list(arguments), timeout=300)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    tool, work = options.tool, options.work
    browser = find_chromium()
    os.makedirs(work, exist_ok=True)
    store = os.path.join(work, "report.db")
    for stale in (store, store + "-wal", store + "-shm"):
        if os.path.exists(stale):
            os.remove(stale)
    script = os.path.join(work, "hostile.jsonl")
    with open(script, "w", encoding="utf-8") as out:
        out.write("\n".join(script_lines()) + "\n")
    run([tool, "demo", "--store", store])
    run([tool, "probe", "--store", store, "--frames", "60"])
    run([tool, "run", script, "--store", store])
    runs = [json.loads(line)["run"] for line in run([tool, "runs", store, "--format", "jsonl"]).decode().splitlines()]
    if len(runs) != 3:
        sys.exit("FAILED: the store holds runs %s, not three" % runs)
    page = os.path.join(work, "report.html")
    run([tool, "report", store, "--format", "html", "--output", page])

    bands, event_bands, interop = expected_counts(tool, store, runs)
    profile = tempfile.mkdtemp(prefix="velmark-chromium-")
    try:
        url = "file://" + os.path.abspath(page)
        dom = Dom()
        dom.feed(chromium(browser, profile, "--dump-dom", url).decode("utf-8"))
        screenshot = os.path.join(work, "report.png")
        if os.path.exists(screenshot):
            os.remove(screenshot)
        chromium(browser, profile, "--window-size=1280,2400", "--hide-scrollbars", "--screenshot=" + screenshot, url)
    finally:
        shutil.rmtree(profile, ignore_errors=True)

    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    # The bars: one row per run and one for all, each nonzero band one bar
    # with its count, side by side across the whole bar.
    for chart, expected_bands in (("blit-records", bands), ("blit-events", event_bands)):
        rows = dom.rows.get(chart, [])
        names = [str(r) for r in runs] + ["all"]
        check([row for row, _, _ in rows] == names, "%s rows %s, expected %s" % (chart, rows, names))
        for row, total, segments in rows:
            counts = expected_bands.get(row, [])
            expected = [(name, count) for (name, _), count in zip(BANDS, counts) if count > 0]
            seen = [(segment, count) for segment, count, _, _ in segments]
            check(seen == expected, "%s row %s: bars %s, expected %s" % (chart, row, seen, expected))
            check(total == sum(counts), "%s row %s: total %s, expected %s" % (chart, row, total, sum(counts)))
            x = BAR_START
            for segment, count, at, width in segments:
                check(abs(at - x) < 0.011, "%s row %s, %s: starts at %s, not %s" % (chart, row, segment, at, x))
                check(abs(width - BAR_WIDTH * count / total) < 0.011,
                      "%s row %s, %s: width %s for %s of %s" % (chart, row, segment, width, count, total))
                x = at + width
    script_run = str(runs[2])
    check(bands[script_run][1] == 3 and event_bands[script_run][1] == 6,
          "the script run's 5 ms blits: %s records, %s events" % (bands[script_run][1], event_bands[script_run][1]))

    # Interop bars, per run and framework pair, in the order of the page.
    rows = dom.rows.get("interop-records", [])
    expected_rows = []
    for run_id in runs:
        for counts in interop[str(run_id)].values():
            expected_rows.append((str(run_id), [(n, c) for n, c in zip(OUTCOMES, counts) if c > 0]))
    seen_rows = [(row, [(s, c) for s, c, _, _ in segments]) for row, _, segments in rows if row != "all"]
    check(seen_rows == expected_rows, "interop bars %s, expected %s" % (seen_rows, expected_rows))
    check(any(pair == (HOSTILE_DISPLAY, HOSTILE_RENDERER) for pair in interop[script_run]),
          "the script run's interop pair: %s" % interop[script_run])

    # Texts from the store are text: no element of theirs exists, and each
    # shows in full.
    for tag in ("script", "img", "u"):
        check(tag not in dom.tags, "a <%s> element is on the page" % tag)
    for injected in ("injected-img", "injected-b", "injected-h1", "injected-i", "injected-u"):
        check(injected not in dom.ids, "an element with id %s is on the page" % injected)
    text = "".join(dom.text)
    for hostile in (HOSTILE_DEVICE, HOSTILE_VENDOR, HOSTILE_MONITOR, HOSTILE_DISPLAY, HOSTILE_RENDERER):
        check(hostile in text, "the text %r is not shown as text" % hostile)

    with open(screenshot, "rb") as image:
        check(image.read(8) == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")

    if failures:
        sys.exit("FAILED:\n  " + "\n  ".join(failures))
    print("report page checked in %s; screenshot %s" % (browser, screenshot))


if __name__ == "__main__":
    main()
