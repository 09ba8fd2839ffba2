#!/usr/bin/env python3
"""The layer check on a small tree holding one breach of each rule beside
includes that keep them."""
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import check_layers  # noqa: E402

TREE = {
    # Kept: a library's own private header, another's public one it is built on,
    # and the catalogue's generated tables without the catalogue's library.
    "otlp/src/Encoder.cpp": '#include "VelmarkOtlp/detail/Wire.h"\n#include "VelmarkTrace/Outputs.h"\n',
    "otlp/src/VelmarkOtlp/detail/Wire.h": "",
    "otlp/include/VelmarkOtlp/Exporter.h": '#include "VelmarkTrace/Outputs.h"\n#include "VelmarkOtlp/detail/Wire.h"\n',
    "trace/include/VelmarkTrace/Outputs.h": '#include "moxcore/HostObserver.h"\n',
    "trace/src/Jsonl.cpp": '#include "VelmarkOtlp/Exporter.h"\n',
    "host/moxcore/include/moxcore/HostObserver.h": "",
    "host/moxcore/src/EventSinkLink.h": "",
    "host/moxappsupport/src/QELEvent.cpp": '#include "EventSinkLink.h"\n#include "moxcore/HostObserver.h"\n',
    "Src/StaticTables.h": "",
    "Src/Accumulator.h": '#include "StaticTables.h"\n',
    "Src/Lifecycle.cpp": '#include "VelmarkCatalog/Tables.h"\n',
    "testing/src/Recorder.cpp": '#include "StaticTables.h"\n#include "VelmarkCatalog/Tables.h"\n',
    "testing/src/Lines.cpp": '#include "VelmarkCatalog/Catalog.h"\n',
    "catalog/include/VelmarkCatalog/Catalog.h": "",
    "catalog/src/Check.cpp": '#include "Nowhere.h"\n',
    "tools/velmark-host/trace/TraceSink.h": '#include "session/Runner.h"\n#include "VelmarkTrace/Outputs.h"\n',
    "tools/velmark-host/trace/TraceSink.cpp": '#include "VelmarkOtlp/Exporter.h"\n',
    "tools/velmark-host/session/Runner.h": '#include "trace/TraceSink.h"\n',
    "tools/velmark-host/export/Http.cpp": '#include "VelmarkOtlp/Exporter.h"\n#include "VelmarkOtlp/detail/Wire.h"\n',
    "tools/velmark-host/extra/Stray.h": "",
    "tools/velmark-host/Loose.cpp": "",
}

EXPECTED = [
    "host/moxappsupport/src/QELEvent.cpp includes host/moxcore/src/EventSinkLink.h, a private header of moxcore",
    "trace/src/Jsonl.cpp includes otlp/include/VelmarkOtlp/Exporter.h of otlp, which trace is not built on",
    "catalog/src/Check.cpp includes \"Nowhere.h\", a header of no library",
    "otlp/include/VelmarkOtlp/Exporter.h is a public header but includes the private "
    "otlp/src/VelmarkOtlp/detail/Wire.h",
    "testing/src/Recorder.cpp includes Src/StaticTables.h, a private header of module",
    "Src/Lifecycle.cpp includes VelmarkCatalog/Tables.h of catalog-tables, which module is not built on",
    "testing/src/Lines.cpp includes catalog/include/VelmarkCatalog/Catalog.h of catalog, which testing is not built "
    "on",
    "tools/velmark-host/extra/ is no layer of ['common', 'trace', 'session', 'store', 'export', 'report', "
    "'catalog', 'cli']",
    "tools/velmark-host/Loose.cpp is in no layer",
    "tools/velmark-host/trace/TraceSink.cpp includes otlp/include/VelmarkOtlp/Exporter.h of otlp, which trace/ is "
    "not built on",
    "tools/velmark-host/trace/TraceSink.h includes session/, a layer above it",
    "tools/velmark-host/export/Http.cpp includes otlp/src/VelmarkOtlp/detail/Wire.h, a private header of otlp",
]


class LayerCheck(unittest.TestCase):
    def test_each_breach_is_named_once_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as work:
            root = pathlib.Path(work)
            for name, text in TREE.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text, encoding="utf-8")
            self.assertEqual(sorted(check_layers.faults_of(root)), sorted(EXPECTED))

    def test_the_repository_keeps_every_rule(self):
        self.assertEqual(check_layers.faults_of(pathlib.Path(__file__).resolve().parent.parent), [])


if __name__ == "__main__":
    unittest.main()
