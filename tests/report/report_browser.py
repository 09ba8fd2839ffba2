#!/usr/bin/env python3
"""The HTML report of real stores, rendered by headless Chromium.

Builds a store holding a demo run, a probe run and a script run whose texts
are markup, writes the report page, lets Chromium render it and checks the
rendered DOM: every bar of the charts carries the count the store holds (the
expected counts are summed here from `export`, not taken from the report),
the bars of a row share its width by their counts, and nothing from the
store became an element.

Then, for that store and for two generated ones (one run of 300 sessions,
and 200 runs), the page laid out 420 and 1280 px wide: the summary ends
within the first screen (800 px high), the page is no wider than its
window, no text is smaller than 11 CSS px, no caption is cut and no table
reaches past the window; and the text form at 80 and 120 columns has no
wider line. The colours of the bands and outcomes stay apart for
normal sight and the three kinds of colour blindness. Screenshots of every
page at both widths are left in the work directory for people to look at.

    report_browser.py --tool build/default/bin/velmark-host --work DIR

Chromium is found from VELMARK_CHROMIUM, else as chromium,
chromium-headless-shell or chromium-browser on PATH; without it the test
fails (scripts/install-deps.sh installs it).
"""

import argparse
import concurrent.futures
import html
import html.parser
import itertools
import json
import math
import os
import re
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
BAR_START, BAR_WIDTH = 0.0, 520.0
WIDTHS = (420, 1280)
MIN_TEXT_PX = 11.0
SCREEN_HEIGHT = 800  # the first screen of a laptop at 1280 px, and of a phone at 420
MIN_COLOUR_DISTANCE = 12.0  # CIE76 delta E between any two colours of a chart, for every kind of sight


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
        if tag == "figure" and "data-chart" in attrs:
            self.chart = attrs["data-chart"]
            self.rows[self.chart] = []
        elif tag == "div" and self.chart and "data-row" in attrs:
            self.row = (attrs["data-row"], int(attrs["data-total"]), [])
            self.rows[self.chart].append(self.row)
        elif tag == "rect" and self.chart and self.row is not None and "data-count" in attrs:
            self.row[2].append(
                (attrs["data-segment"], int(attrs["data-count"]), float(attrs["x"]), float(attrs["width"])))

    def handle_endtag(self, tag):
        if tag == "figure":
            self.chart = None
        elif tag == "svg":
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


# Measures the report in an iframe of the given width (same origin through
# --allow-file-access-from-files: the page itself runs no script) and writes
# what it found as JSON into the harness page, which --dump-dom returns.
HARNESS = """<!DOCTYPE html><html><head><meta charset="utf-8"><style>body{margin:0}iframe{border:0}</style></head>
<body><iframe id="page" src="%(page)s" style="width:%(width)dpx;height:3000px"></iframe><pre id="result"></pre>
<script>
document.getElementById("page").addEventListener("load", function () {
  var doc = this.contentDocument, win = this.contentWindow, width = doc.documentElement.clientWidth;
  var summary = doc.getElementById("summary");
  var found = {width: width, scrollWidth: doc.documentElement.scrollWidth, small: [], cut: [], wide: [],
               texts: 0, summaryBottom: summary ? summary.getBoundingClientRect().bottom : null};
  var all = doc.body.querySelectorAll("*");
  for (var i = 0; i < all.length; i++) {
    var element = all[i], hasText = false;
    for (var n = element.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 3 && n.textContent.trim() !== "") hasText = true;
    }
    var style = win.getComputedStyle(element);
    if (!hasText || style.display === "none" || element.closest("title, style, thead")) continue;
    found.texts++;
    var size = parseFloat(style.fontSize);
    if (size < %(min)f) found.small.push(element.tagName + " " + size + "px: " + element.textContent.slice(0, 40));
  }
  var captions = doc.querySelectorAll("caption, figcaption");
  for (var c = 0; c < captions.length; c++) {
    var box = captions[c].getBoundingClientRect();
    if (captions[c].scrollWidth > captions[c].clientWidth + 1 || box.left < -0.5 || box.right > width + 0.5) {
      found.cut.push(captions[c].textContent.slice(0, 60) + " [" + box.left + ", " + box.right + "]");
    }
  }
  var blocks = doc.querySelectorAll("table, figure, svg.bar, ul.legend");
  for (var t = 0; t < blocks.length; t++) {
    var right = blocks[t].getBoundingClientRect().right;
    if (right > width + 0.5) found.wide.push(blocks[t].tagName + "#" + blocks[t].id + " to " + right);
  }
  // A table squeezed into a phone's width is a column of slivers: there,
  // each cell takes a line of its own.
  found.narrow = [];
  if (width < 600) {
    var cells = doc.querySelectorAll("tbody td, tbody th");
    for (var k = 0; k < cells.length; k++) {
      var cellWidth = cells[k].getBoundingClientRect().width;
      if (cellWidth < width / 2) found.narrow.push(cells[k].textContent.slice(0, 30) + " " + cellWidth + "px");
    }
  }
  document.getElementById("result").textContent = JSON.stringify(found);
});
</script></body></html>
"""


def layout(browser, profile, page, width):
    """What the page measures, laid out `width` px wide."""
    harness = os.path.join(os.path.dirname(page), "harness-%d.html" % width)
    with open(harness, "w", encoding="utf-8") as out:
        out.write(HARNESS % {"page": os.path.basename(page), "width": width, "min": MIN_TEXT_PX})
    dom = chromium(browser, profile, "--allow-file-access-from-files", "--hide-scrollbars", "--virtual-time-budget=10000",
                   "--dump-dom",
                   "file://" + os.path.abspath(harness)).decode("utf-8")
    start = dom.find('<pre id="result">')
    end = dom.find("</pre>", start)
    if start < 0 or end < 0:
        return None
    text = html.unescape(dom[start + len('<pre id="result">'):end])
    return json.loads(text) if text else None


def screenshots(browser, profile, page, name, work):
    """Screenshots of the page at each width, kept in the work directory."""
    shots = []
    for width in WIDTHS:
        shot = os.path.join(work, "%s-%d.png" % (name, width))
        if os.path.exists(shot):
            os.remove(shot)
        chromium(browser, profile, "--window-size=%d,2400" % width, "--hide-scrollbars", "--screenshot=" + shot,
                 "file://" + os.path.abspath(page))
        shots.append(shot)
    return shots


def check_layout(check, browser, profile, page, name):
    for width in WIDTHS:
        found = layout(browser, profile, page, width)
        where = "%s at %d px" % (name, width)
        if found is None:
            check(False, "%s: the page was not measured" % where)
            continue
        check(found["width"] >= width - 20, "%s: the window is %s px wide" % (where, found["width"]))
        check(found["summaryBottom"] is not None and found["summaryBottom"] <= SCREEN_HEIGHT,
              "%s: the summary ends at %s px, past the first screen (%d px)" % (where, found["summaryBottom"],
                                                                                SCREEN_HEIGHT))
        check(found["scrollWidth"] <= found["width"],
              "%s: the page is %s px wide in a %s px window" % (where, found["scrollWidth"], found["width"]))
        check(found["texts"] > 50, "%s: only %d texts measured" % (where, found["texts"]))
        check(not found["small"], "%s: text below %s px: %s" % (where, MIN_TEXT_PX, found["small"][:5]))
        check(not found["cut"], "%s: captions cut: %s" % (where, found["cut"][:5]))
        check(not found["wide"], "%s: wider than the window: %s" % (where, found["wide"][:5]))
        check(not found["narrow"], "%s: table cells not reflowed: %s" % (where, found["narrow"][:5]))


def check_text_widths(check, tool, store, name):
    for width in (80, 120):
        text = run([tool, "report", store, "--width", str(width)]).decode("utf-8")
        wide = [line for line in text.splitlines() if len(line) > width]
        check(not wide, "%s, text at %d columns: %d wider lines, such as %r" % (name, width, len(wide), wide[:1]))


# Colour-blind sight simulated by the matrices of Machado, Oliveira and
# Fernandes (2009) at full severity, on linear RGB.
SIGHT = {
    "normal": ((1, 0, 0), (0, 1, 0), (0, 0, 1)),
    "protanopia": ((0.152286, 1.052583, -0.204868), (0.114503, 0.786281, 0.099216), (-0.003882, -0.048116, 1.051998)),
    "deuteranopia": ((0.367322, 0.860646, -0.227968), (0.280085, 0.672501, 0.047413), (-0.011820, 0.042940, 0.968881)),
    "tritanopia": ((1.255528, -0.076749, -0.178779), (-0.078411, 0.930809, 0.147602), (0.004733, 0.691367, 0.303900)),
}


def lab(colour, sight):
    def linear(c):
        c /= 255.0
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    rgb = [linear(int(colour[i:i + 2], 16)) for i in (1, 3, 5)]
    r, g, b = [min(1.0, max(0.0, sum(m * c for m, c in zip(row, rgb)))) for row in SIGHT[sight]]
    x, y, z = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047, 0.2126 * r + 0.7152 * g + 0.0722 * b, \
        (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883

    def f(t):
        return t ** (1 / 3.0) if t > 0.008856 else 7.787 * t + 16 / 116.0

    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


def check_palette(check, page_text):
    for prefix, count in (("b", len(BANDS)), ("o", len(OUTCOMES))):
        colours = []
        for i in range(count):
            match = re.search(r"\.%s%d \{ fill: (#[0-9a-f]{6}); \}" % (prefix, i), page_text)
            check(match is not None, "no colour for .%s%d" % (prefix, i))
            if match:
                colours.append(match.group(1))
        for sight in SIGHT:
            for (i, a), (j, b) in itertools.combinations(enumerate(colours), 2):
                distance = math.dist(lab(a, sight), lab(b, sight))
                check(distance >= MIN_COLOUR_DISTANCE, "%s: .%s%d %s and .%s%d %s differ by %.1f in %s" % (
                    "colours", prefix, i, a, prefix, j, b, distance, sight))


def sessions_script(sessions):
    """One run of many sessions, each with a device whose numbers are
    written with every digit of their double, blits and an interop flush."""
    def call(name, **args):
        return json.dumps({"call": name, "args": args}) if args else json.dumps({"call": name})

    lines = [json.dumps({"host": "remote", "value": False})]
    for session in range(sessions):
        lines.append(call("Initialize"))
        lines.append(call("LogVXDevice", deviceName="Discrete X700", totalMemoryBytes=12878610432, framework="CUDA",
                          deviceIndex=session % 2, vendor="Vendor A", deviceType="GPU", version=12.2,
                          integrated=False, computeCapability=8.9, instructionWidth=32))
        lines += [call("LogTimeInBucket", blitTimeMs=t) for t in (3.0, 15.0, 15.0, 45.0 + session % 7)]
        lines.append(call("FlushTimeBucketLogging"))
        lines += [call("LogSurfaceInterop", result=r) for r in (0, 1, session % 4)]
        lines.append(call("FlushInteropLogging", displayFramework="DirectX", rendererFramework="CUDA"))
        lines.append(call("Terminate"))
    return lines


def generated_stores(tool, work):
    """(name, store) of a run of 300 sessions and of a store of 200 runs."""
    stores = []
    sessions = fresh_store(os.path.join(work, "sessions.db"))
    script = os.path.join(work, "sessions.jsonl")
    with open(script, "w", encoding="utf-8") as out:
        out.write("\n".join(sessions_script(300)) + "\n")
    run([tool, "run", script, "--store", sessions])
    stores.append(("sessions-300", sessions))

    many = fresh_store(os.path.join(work, "runs.db"))
    scripts = []
    for kind in range(4):
        path = os.path.join(work, "runs-%d.jsonl" % kind)
        lines = sessions_script(1 + kind)
        if kind == 3:  # some runs are slow
            lines[-1:-1] = [json.dumps({"call": "LogTimeInBucket", "args": {"blitTimeMs": 120.0}})] * 6 + [
                json.dumps({"call": "FlushTimeBucketLogging"})]
        with open(path, "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")
        scripts.append(path)
    # Writers of one store may run at once; each run keeps its own lines.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(lambda i: run([tool, "run", scripts[i % 4], "--store", many]), range(200)))
    stores.append(("runs-200", many))
    return stores


def fresh_store(store):
    for stale in (store, store + "-wal", store + "-shm"):
        if os.path.exists(stale):
            os.remove(stale)
    return store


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
    with open(page, encoding="utf-8") as f:
        check_palette(check, f.read())

    # Layout at phone and laptop width, for this store and generated ones.
    stores = [("three-runs", store)] + generated_stores(tool, work)
    profile = tempfile.mkdtemp(prefix="velmark-chromium-")
    try:
        for name, path in stores:
            named_page = os.path.join(work, name + ".html")
            run([tool, "report", path, "--format", "html", "--output", named_page])
            check_layout(check, browser, profile, named_page, name)
            for shot in screenshots(browser, profile, named_page, name, work):
                with open(shot, "rb") as image:
                    check(image.read(8) == b"\x89PNG\r\n\x1a\n", "%s is not a PNG" % shot)
            check_text_widths(check, tool, path, name)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    report = json.loads(run([tool, "report", stores[1][1], "--format", "json"]).decode())
    check(report["runs"][0]["remote_session"] == [{"value": "False", "count": 300}],
          "300 sessions: remote session %s" % report["runs"][0]["remote_session"])
    text = run([tool, "report", stores[1][1], "--width", "80"]).decode()
    check("False x300" in text, "300 sessions: no False x300 in the text")
    many = run([tool, "report", stores[2][1], "--format", "html"]).decode()
    check("200 runs are too many to draw one by one" in many, "200 runs: the page does not say how it shows them")

    if failures:
        sys.exit("FAILED:\n  " + "\n  ".join(failures))
    print("report page checked in %s; screenshot %s" % (browser, screenshot))


if __name__ == "__main__":
    main()
