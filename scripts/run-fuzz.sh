#!/usr/bin/env bash
# Builds the call-sequence fuzzer with clang (libFuzzer, ASan, UBSan) and runs
# it over the seed corpus for a fixed number of runs. Exits non-zero on any
# finding: a crash, undefined behaviour, a leak, a hang or a broken invariant
# of the call decoder. A finding is written to the build directory's
# artifacts/; copy it into tests/reliability/corpus/ to keep it as a
# regression test (test_reliability_corpus replays every file there).
#
# The runs are shared out among parallel fuzzing processes that grow one
# corpus; coverage is collected from the module and the reference host only
# (tests/CMakeLists.txt).
#
# Environment: VELMARK_FUZZ_RUNS (default 100000, all processes together),
# VELMARK_FUZZ_SECONDS (upper bound of the run, default 240),
# VELMARK_FUZZ_BUILD_DIR (default build/fuzz), VELMARK_FUZZ_JOBS (parallel
# build jobs), VELMARK_FUZZ_WORKERS (fuzzing processes, default the number of
# processors, at most 8).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELMARK_FUZZ_BUILD_DIR:-${root}/build/fuzz}"
runs="${VELMARK_FUZZ_RUNS:-100000}"
seconds="${VELMARK_FUZZ_SECONDS:-240}"
seeds="${root}/tests/reliability/corpus"

clangxx="$(command -v clang++ || command -v clang++-14 || true)"
if [[ -z "${clangxx}" ]]; then
  echo "run-fuzz: clang++ not found (apt-get install clang libfuzzer-14-dev libclang-rt-14-dev)" >&2
  exit 2
fi

# The fuzz preset: everything instrumented for coverage and the sanitizers;
# only the fuzz target links the fuzzer's main. The clang found here replaces
# the preset's plain clang++ when that name is missing.
(cd "${root}" && cmake --preset fuzz -B "${build}" -DCMAKE_CXX_COMPILER="${clangxx}" >/dev/null)
cmake --build "${build}" --target velmark_fuzz_calls ${VELMARK_FUZZ_JOBS:+-j "${VELMARK_FUZZ_JOBS}"}

# The fuzzer grows a scratch copy of the corpus; the seeds in the repository
# stay as they are.
work="${build}/corpus"
artifacts="${build}/artifacts"
rm -rf "${artifacts}"
mkdir -p "${work}" "${artifacts}"
cp "${seeds}"/* "${work}/"

processors="$(nproc 2>/dev/null || echo 1)"
workers="${VELMARK_FUZZ_WORKERS:-$((processors < 8 ? processors : 8))}"
if ! [[ "${workers}" =~ ^[1-9][0-9]*$ ]]; then
  echo "run-fuzz: VELMARK_FUZZ_WORKERS must be a positive number, not \"${workers}\"" >&2
  exit 2
fi
per_worker=$(((runs + workers - 1) / workers))

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# Each process writes its progress to fuzz-N.log in the build directory.
logs="${build}/logs"
rm -rf "${logs}"
mkdir -p "${logs}"
status=0
start=${SECONDS}
(cd "${logs}" && "${build}/bin/velmark_fuzz_calls" -jobs="${workers}" -workers="${workers}" -runs="${per_worker}" \
  -max_total_time="${seconds}" -timeout=10 -max_len=4096 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="${artifacts}/" "${work}" >"${build}/fuzz.log" 2>&1) || status=$?
elapsed=$((SECONDS - start))
# The report of a finding, or each process's final statistics, shown here.
if [[ ${status} -ne 0 ]]; then
  for log in "${logs}"/fuzz-*.log; do
    if ! grep -q '^Done' "${log}"; then
      echo "---- ${log}" >&2
      tail -n 80 "${log}" >&2
    fi
  done
  tail -n 20 "${build}/fuzz.log" >&2
else
  grep -h -E '^(Done|stat::average_exec_per_sec)' "${logs}"/fuzz-*.log || true
fi

if [[ ${status} -ne 0 ]] || compgen -G "${artifacts}/*" >/dev/null; then
  echo "run-fuzz: finding(s) in ${artifacts}:" >&2
  ls -l "${artifacts}" >&2 || true
  exit $((status == 0 ? 1 : status))
fi
echo "run-fuzz: ${workers} x ${per_worker} runs (or ${seconds} s each) without a finding, in ${elapsed} s"
