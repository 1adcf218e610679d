#!/usr/bin/env bash
# Builds the tests twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them in both builds; then the crash and
# fault sweep, the fuzz smoke run and the power-cut check.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j"$jobs"
ctest --test-dir "$top/build" -j"$jobs" --output-on-failure

cmake -S "$top" -B "$top/build-sanitize" -DQEL_SANITIZE=ON >/dev/null
cmake --build "$top/build-sanitize" -j"$jobs"
ctest --test-dir "$top/build-sanitize" -j"$jobs" --output-on-failure

python3 "$top/tests/sweep/crash_sweep.py" "$top/build/qel-tic"
# A short smoke run of every fuzz target (clang's libFuzzer); fuzz/README.md
# has the longer run.
"$top/fuzz/run.sh" "${QEL_FUZZ_SECONDS:-10}"
# Needs root and loop devices; it says so and passes where it cannot run.
"$top/tests/powercut/powercut.sh" "$top/build/qel-tic"
