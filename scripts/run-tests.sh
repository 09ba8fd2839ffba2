#!/usr/bin/env bash
# Installs what is missing (install-deps.sh: everything), shows the demo as
# scripts/run-demo.sh does and validates its trace (only when no preset is
# named), then builds and runs every test: Linux (Release), ASan + UBSan,
# TSan, and the Windows build under Wine; then the fuzzer for a bounded
# number of runs (only when no preset is named); last, the format check.
# Stops at the first failure.
#
#   bash scripts/run-tests.sh [--werror] [preset...]
#
# Warnings are errors with --werror or when CI=1. Presets default to
# "default asan tsan windows". VELMARK_JOBS sets the parallel build and test
# jobs (default: the number of processors).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

werror=OFF
if [ "${CI:-}" = "1" ] || [ "${CI:-}" = "true" ]; then
  werror=ON
fi
presets=()
for arg in "$@"; do
  case "$arg" in
    --werror) werror=ON ;;
    -h | --help)
      sed -n '2,13p' "${BASH_SOURCE[0]}"
      exit 0
      ;;
    -*)
      echo "run-tests: unknown option $arg" >&2
      exit 2
      ;;
    *) presets+=("$arg") ;;
  esac
done
only_presets=1
if [ "${#presets[@]}" -eq 0 ]; then
  presets=(default asan tsan windows)
  only_presets=0
fi

jobs="${VELMARK_JOBS:-$(nproc 2>/dev/null || echo 4)}"

fail() {
  echo >&2
  echo "run-tests: FAILED: $*" >&2
  exit 1
}

bash "$root/scripts/install-deps.sh" || fail "installing the dependencies"

summary=()
if [ "$only_presets" = 0 ]; then
  echo
  echo "==== demo: scripts/run-demo.sh (preset demo) ===="
  mkdir -p "$root/build/demo"
  VELMARK_JOBS="$jobs" VELMARK_WERROR="$werror" bash "$root/scripts/run-demo.sh" --format jsonl >"$root/build/demo/demo-trace.jsonl" ||
    fail "scripts/run-demo.sh"
  "$root/build/demo/bin/velmark-host" validate "$root/build/demo/demo-trace.jsonl" ||
    fail "the demo's trace (build/demo/demo-trace.jsonl) against the output catalogue"
  summary+=("demo: shown, $(wc -l <"$root/build/demo/demo-trace.jsonl") lines, valid")
fi

for preset in "${presets[@]}"; do
  echo
  echo "==== $preset: configure, build, test (VELMARK_WERROR=$werror, $jobs jobs) ===="
  start=$SECONDS
  cmake --preset "$preset" -DVELMARK_WERROR="$werror" || fail "configuring preset $preset"
  cmake --build --preset "$preset" --parallel "$jobs" || fail "building preset $preset"
  test_command=(ctest --preset "$preset" --parallel "$jobs")
  if [ "$preset" = "tsan" ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    # ThreadSanitizer needs the fixed memory layout it was built for; kernels
    # with a wide mmap randomisation break it, so run without randomisation.
    test_command=(setarch "$(uname -m)" -R "${test_command[@]}")
  fi
  "${test_command[@]}" || fail "tests of preset $preset"
  if [ "$preset" = "default" ]; then
    # Smoke run of every benchmark program: each benchmark once, for the
    # shortest time; it must start and finish. No time is judged.
    benches=("build/$preset/bin/"*_bench)
    [ -x "${benches[0]}" ] || fail "no benchmark program in build/$preset/bin"
    for bench in "${benches[@]}"; do
      echo "---- smoke run: $bench"
      "$bench" --benchmark_min_time=0.001 >/dev/null || fail "benchmark program $bench"
    done
  fi
  summary+=("$preset: passed in $((SECONDS - start)) s")
done

if [ "$only_presets" = 0 ]; then
  echo
  echo "==== fuzzing (libFuzzer, ASan + UBSan) ===="
  VELMARK_FUZZ_JOBS="$jobs" bash "$root/scripts/run-fuzz.sh" || fail "fuzzing: findings in build/fuzz/artifacts"
  summary+=("fuzz: no finding")
fi

echo
echo "==== format check (clang-format) ===="
mapfile -t sources < <(git -C "$root" ls-files -- '*.cpp' '*.h')
if [ "${#sources[@]}" -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}" || fail "clang-format: the files above differ from the repository's style (clang-format -i <file>)"
fi
summary+=("format: ${#sources[@]} files clean")

echo
echo "==== all passed ===="
printf '  %s\n' "${summary[@]}"
