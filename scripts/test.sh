#!/usr/bin/env bash
# Builds the tests twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them in both builds; then the crash and
# fault sweep over the real binary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j"$jobs"
ctest --test-dir "$top/build" -j"$jobs" --output-on-failure

cmake -S "$top" -B "$top/build-sanitize" -DQEL_SANITIZE=ON >/dev/null
cmake --build "$top/build-sanitize" -j"$jobs"
ctest --test-dir "$top/build-sanitize" -j"$jobs" --output-on-failure

if [ -f "$top/tests/sweep/crash_sweep.py" ]; then
    python3 "$top/tests/sweep/crash_sweep.py" "$top/build/qel-tic"
fi
