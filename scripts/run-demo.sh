#!/usr/bin/env bash
# Installs what the main job needs and is missing (install-deps.sh --demo),
# builds the demo preset (Release: the module, the reference host and
# velmark-host; no tests, benchmarks or fuzzing) and runs the command-line
# host's demo: the module loaded into the reference host, every kind of
# report sent, and the host's output shown.
#
#   bash scripts/run-demo.sh [velmark-host demo options...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${VELMARK_JOBS:-$(nproc 2>/dev/null || echo 4)}"

bash "$root/scripts/install-deps.sh" --demo
cmake --preset demo
cmake --build --preset demo --parallel "$jobs"
exec "$root/build/demo/bin/velmark-host" demo "$@"
