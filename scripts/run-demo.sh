#!/usr/bin/env bash
# Installs what is missing, builds the default preset and runs the
# command-line host's demo: the module loaded into the reference host, every
# kind of report sent, and the host's output shown.
#
#   bash scripts/run-demo.sh [velmark-host demo options...]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${VELMARK_JOBS:-$(nproc 2>/dev/null || echo 4)}"

bash "$root/scripts/install-deps.sh"
cmake --preset default
cmake --build --preset default --parallel "$jobs"
exec "$root/build/default/bin/velmark-host" demo "$@"
