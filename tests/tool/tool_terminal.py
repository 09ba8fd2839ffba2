"""What reaches a terminal: texts a terminal may obey (controls, bidi and
other format characters, bytes that are not UTF-8), fed in through a script,
a trace, a store, a catalogue, a file name or the command line, never leave
any command raw. Text forms show them as the printable rule spells them;
JSON outputs carry them escaped, the same texts when parsed."""

import base64
import json
import os
import sqlite3
import subprocess
import unicodedata

from toolharness import fail

# name, payload (bytes)
PAYLOADS = [
    ("ESC and BEL", "X\x1b]0;pwned\x07Y".encode()),
    ("DEL", "a\x7fb".encode()),
    ("C1 controls", "X\u009b2J\u009d/Y".encode()),
    ("U+202E", "abc\u202edcba".encode()),
    ("U+2066 to U+2069", "\u2066x\u2069".encode()),
    ("U+200F", "a\u200fb".encode()),
    ("U+061C", "a\u061cb".encode()),
    ("zero width, BOM, tag", "a\u200b\ufeff\U000e0041b".encode()),
    ("not UTF-8", b"caf\xe9 \xff\xc3"),
]
UNSAFE_CATEGORIES = {"Cc", "Cf", "Zl", "Zp"}
# Every format character and separator this Python's Unicode database knows,
# so that velmark-host's list is held against Unicode's own.
PAYLOADS.append(("every Cf, Zl and Zp character", "".join(
    chr(c) for c in range(0xA0, 0x110000) if unicodedata.category(chr(c)) in UNSAFE_CATEGORIES).encode()))


def shown(payload):
    """The printable rule, written anew from Unicode's categories."""
    out = ""
    for c in payload.decode("utf-8", "surrogateescape"):
        code = ord(c)
        if 0xDC80 <= code <= 0xDCFF:
            out += "\\x%02x" % (code - 0xDC00)
        elif c == "\\":
            out += "\\\\"
        elif code < 0x20 or code == 0x7F:
            out += "\\x%02x" % code
        elif unicodedata.category(c) in UNSAFE_CATEGORIES:
            out += "\\u%04x" % code if code <= 0xFFFF else "\\U%08x" % code
        else:
            out += c
    return out


def raw_fault(output):
    """What in `output` a terminal must not receive raw, or None."""
    try:
        text = output.decode("utf-8")
    except UnicodeDecodeError as error:
        return f"the byte(s) {output[error.start:error.end]!r}, which are not UTF-8"
    for c in text.replace("\r\n", "\n"):
        if c != "\n" and unicodedata.category(c) in UNSAFE_CATEGORIES:
            return f"the character U+{ord(c):04X} ({unicodedata.name(c, 'unnamed')})"
    return None


def json_text(payload):
    """The payload as velmark-host's JSON writes a text."""
    try:
        return json.dumps(payload.decode("utf-8"))
    except UnicodeDecodeError:
        return json.dumps({"base64": base64.b64encode(payload).decode()})


def texts_of(value):
    """Every text a JSON value holds, bytes of {"base64"} and bytesValue included."""
    if isinstance(value, dict):
        if list(value) == ["base64"] and isinstance(value["base64"], str):
            return [base64.b64decode(value["base64"])]
        if "bytesValue" in value:
            return [base64.b64decode(value["bytesValue"])]
        return [t for v in value.values() for t in texts_of(v)] + [k.encode() for k in value]
    if isinstance(value, list):
        return [t for v in value for t in texts_of(v)]
    return [value.encode("utf-8", "surrogatepass")] if isinstance(value, str) else []


class Payload:
    """The inputs of one payload, made once, for every command."""

    def __init__(self, ctx, index, payload):
        self.ctx = ctx
        self.payload = payload
        self.utf8 = True
        try:
            self.text = payload.decode("utf-8")
        except UnicodeDecodeError:
            self.utf8 = False
            self.text = None
        text = json_text(payload)
        self.script = ctx.scratch(f"payload{index}.jsonl")
        with open(self.script, "w", encoding="ascii") as f:
            f.write('{"call":"LogVXDevice","args":{"deviceName":%s,"totalMemoryBytes":1,"framework":%s,'
                    '"deviceIndex":0,"vendor":"v","deviceType":"t","version":1,"integrated":false,'
                    '"computeCapability":1,"instructionWidth":0}}\n' % (text, text))
            f.write('{"call":"FlushInteropLogging","args":{"displayFramework":%s,"rendererFramework":"CUDA"}}\n' % text)
        self.trace = ctx.scratch(f"payload{index}-trace.jsonl")
        with open(self.trace, "w", encoding="ascii") as f:
            f.write('{"type":"record","area":%s,"name":"N","value":"","detail":""}\n' % text)
        self.store = ctx.scratch(f"payload{index}.db")
        ctx.run("run", self.script, "--store", self.store).expect(0, "run with --store")
        with sqlite3.connect(self.store) as db:
            db.execute("UPDATE runs SET arguments = ?, started_utc = ?",
                       ('["run",%s]' % text, payload if not self.utf8 else self.text))
        sqlite3.connect(self.store).close()
        # A store whose table has a column no store has, named by the payload.
        self.odd_store = None
        if self.utf8:
            self.odd_store = ctx.scratch(f"payload{index}-odd.db")
            ctx.run("run", self.script, "--store", self.odd_store).expect(0, "run with --store")
            with sqlite3.connect(self.odd_store) as db:
                db.execute('ALTER TABLE markers ADD COLUMN "%s" TEXT' % self.text.replace('"', '""'))
            sqlite3.connect(self.odd_store).close()
        # A catalogue with the payload as a new value of a literal.
        self.catalogue = None
        if self.utf8:
            catalogue = json.loads(open(ctx.path("catalog", "velmark-catalog.json"), encoding="utf-8").read())
            literal = next(item for output in catalogue["outputs"] for item in output.get("items", [])
                           if item.get("type") == "literal")
            literal["values"].append(self.text)
            self.catalogue = ctx.scratch(f"payload{index}-catalogue.json")
            with open(self.catalogue, "w", encoding="utf-8") as f:
                json.dump(catalogue, f, ensure_ascii=False)
        # A file name holding the payload (Linux names take any bytes but / and NUL).
        self.missing = None if ctx.cross else os.path.join(os.fsencode(ctx.work), b"no-" + payload + b".jsonl")


def run_raw(ctx, args, stdin=None):
    command = ([ctx.emulator] if ctx.emulator else []) + [ctx.tool] + list(args)
    completed = subprocess.run(command, input=stdin if stdin is not None else b"", stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=600)
    return completed.returncode, completed.stdout, completed.stderr


# name, exit status, how the command gets the payload (None: not for this
# payload or build); the text forms.
TEXT_COMMANDS = [
    # (Wide, so that the fragment looked for is not wrapped.)
    ("run --format text", 0, lambda p: (["run", p.script, "--format", "text", "--width", "100000"], None)),
    ("report", 0, lambda p: (["report", p.store, "--width", "1000"], None)),
    ("report --format html", 0, lambda p: (["report", p.store, "--format", "html"], None)),
    ("runs", 0, lambda p: (["runs", p.store], None)),
    ("check", 2, lambda p: (["check", p.odd_store], None) if p.odd_store else None),
    ("check of a store by its name", 2, lambda p: (["check", p.missing], None) if p.missing else None),
    ("validate's findings", 1, lambda p: (["validate", p.trace], None)),
    ("catalog diff", 0, lambda p: (["catalog", "diff", p.ctx.path("catalog", "velmark-catalog.json"), p.catalogue],
                                   None) if p.catalogue else None),
    ("catalog diff of a file that is not there",
     2, lambda p: (["catalog", "diff", p.missing, p.missing], None) if p.missing else None),
    ("a script line's fault", 2, lambda p: (["run", "-"], b'{"call":%s}\n' % json_text(p.payload).encode())
     if p.utf8 else None),
    ("a script that is not there", 2, lambda p: (["run", p.missing], None) if p.missing else None),
    ("a bad option's value", 2, lambda p: (["run", "x.jsonl", "--format", p.payload], None)
     if not p.ctx.cross else None),
]
# The JSON outputs: (name, exit status, command, whether the payload's text
# is shown by the rule inside the JSON, as in a message).
JSON_COMMANDS = [
    ("run", 0, lambda p: (["run", p.script], None), False),
    ("export", 0, lambda p: (["export", p.store], None), False),
    ("report --format json", 0, lambda p: (["report", p.store, "--format", "json"], None), False),
    ("runs --format jsonl", 0, lambda p: (["runs", p.store, "--format", "jsonl"], None), False),
    ("validate --format json", 1, lambda p: (["validate", p.trace, "--format", "json"], None), True),
]


def parsed(output, name):
    text = output.decode("utf-8")
    try:
        return [json.loads(text)] if text.lstrip().startswith("{\n") else [json.loads(line) for line in
                                                                           text.split("\n") if line]
    except json.JSONDecodeError as error:
        fail(f"{name}: not JSON ({error}):\n{text[:2000]}")


def test_payloads(ctx):
    checked = 0
    for index, (payload_name, payload) in enumerate(PAYLOADS):
        p = Payload(ctx, index, payload)
        for name, rc, make, in TEXT_COMMANDS:
            made = make(p)
            if made is None:
                continue
            args, stdin = made
            code, out, err = run_raw(ctx, args, stdin)
            both = out + err
            where = f"{payload_name} through {name}"
            if code != rc:
                fail(f"{where}: exit {code}, expected {rc}:\n{both[:3000]!r}")
            fault = raw_fault(both)
            if fault:
                fail(f"{where}: {fault} reaches the terminal:\n{both[:3000]!r}")
            # (The start of it, which no width wraps and no excerpt cuts.)
            fragment = shown(payload)[:100]
            if fragment.encode() not in both:
                fail(f"{where}: {fragment!r} expected in:\n{both[:3000]!r}")
            checked += 1
        otlp = ctx.scratch(f"payload{index}.otlp.jsonl")
        ctx.run("run", p.script, "--otlp", otlp).expect(0, "run --otlp")
        outputs = [(name, rc, make(p), message) for name, rc, make, message in JSON_COMMANDS]
        outputs.append(("the --otlp file", 0, None, False))
        for name, rc, made, message in outputs:
            where = f"{payload_name} through {name}"
            if made is None:
                code, out = 0, open(otlp, "rb").read()
            else:
                code, out, _ = run_raw(ctx, *made)
            if code != rc:
                fail(f"{where}: exit {code}, expected {rc}:\n{out[:3000]!r}")
            fault = raw_fault(out)
            if fault:
                fail(f"{where}: {fault} is written raw:\n{out[:3000]!r}")
            wanted = shown(payload)[:100].encode() if message else payload
            if not any(wanted in text for value in parsed(out, where) for text in texts_of(value)):
                fail(f"{where}: no text holds {wanted!r}:\n{out[:3000]!r}")
            checked += 1
    return f"{len(PAYLOADS)} payloads, {checked} outputs"
