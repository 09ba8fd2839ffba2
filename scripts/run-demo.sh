#!/usr/bin/env bash
# Installs what the main job needs and is missing (install-deps.sh --demo),
# builds the demo preset (Release: the module, the reference host and
# velmark-host; no tests, benchmarks or fuzzing) and runs the command-line
# host's demo: the module loaded into the reference host, every kind of
# report sent, and the host's output shown.
#
#   bash scripts/run-demo.sh [velmark-host demo options...]
#
# Standard output carries the demo's output only (the installing and building
# say what they do on standard error), so that
# `bash scripts/run-demo.sh --format jsonl > trace.jsonl` keeps a clean trace.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${VELMARK_JOBS:-$(nproc 2>/dev/null || echo 4)}"

{
  bash "$root/scripts/install-deps.sh" --demo
  cmake --preset demo
  cmake --build --preset demo --parallel "$jobs"
} >&2
exec "$root/build/demo/bin/velmark-host" demo "$@"
