#!/usr/bin/env bash
# Builds the tests twice, plainly and with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them in both builds; then the crash and
# fault sweep, the fuzz smoke run and the power-cut check. Ends with one
# verdict line; on a failure it names the stage, so the reader knows which
# of the long outputs above to read.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
stages=5
stage=
started=$SECONDS

begin() {
    stage=$2
    echo
    echo "==== stage $1/$stages: $2"
}
verdict() {
    local rc=$? took=$((SECONDS - started))
    if [[ $rc == 0 ]]; then
        echo
        echo "All stages passed (${took}s)."
    elif [[ -n $stage ]]; then
        echo
        echo "FAILED: stage \"$stage\" (exit status $rc, after ${took}s); the output above shows why."
    fi
}
trap verdict EXIT

# QEL_TESTS spelled out and no test found counted as a failure: a build
# directory configured once without tests (an install build in build/, say)
# would otherwise keep that setting and pass with nothing run.
begin 1 "unit tests"
python3 "$top/scripts/include_cycles.py" "$top/src"
cmake -S "$top" -B "$top/build" -DQEL_TESTS=ON -DQEL_WERROR=ON >/dev/null
cmake --build "$top/build" -j"$jobs"
ctest --test-dir "$top/build" -j"$jobs" --output-on-failure --no-tests=error

begin 2 "sanitizer build"
cmake -S "$top" -B "$top/build-sanitize" -DQEL_TESTS=ON -DQEL_SANITIZE=ON -DQEL_WERROR=ON >/dev/null
cmake --build "$top/build-sanitize" -j"$jobs"
ctest --test-dir "$top/build-sanitize" -j"$jobs" --output-on-failure --no-tests=error

begin 3 "crash sweep"
python3 "$top/tests/sweep/crash_sweep.py" "$top/build/qel-tic"

# A short smoke run of every fuzz target (clang's libFuzzer); fuzz/README.md
# has the longer run.
begin 4 "fuzz smoke"
"$top/fuzz/run.sh" "${QEL_FUZZ_SECONDS:-10}"

# Needs root and loop devices; it says so and passes where it cannot run.
begin 5 "power cut"
"$top/tests/powercut/powercut.sh" "$top/build/qel-tic"
