#!/usr/bin/env bash
# Builds every fuzz target, writes their seed corpora, and runs all targets
# side by side for SECONDS each (default 10). The corpora grow under
# build-fuzz/corpus/TARGET from run to run; inputs that break a property or
# trip a sanitizer land in build-fuzz/findings/TARGET/. Exits 1 when any
# target found something, 2 when the build failed.
set -uo pipefail
seconds=${1:-10}
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${QEL_FUZZ_BUILD:-$top/build-fuzz}
targets=(ticket config path listing diz)
# Inputs longer than the ticket reader's 8 KiB buffer cross its refill.
# An archive seed with a DIZ behind a member of its own needs some room.
declare -A max_len=([ticket]=10000 [config]=8192 [path]=512 [listing]=4096 [diz]=16384)

log=$build/build.log
mkdir -p "$build"
if ! { cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ &&
       cmake --build "$build" -j"$(nproc)"; } >"$log" 2>&1; then
    cat "$log"
    echo "fuzz build failed" >&2
    exit 2
fi

rm -rf "$build/seeds"
"$build/make_seeds" "$build/seeds" || exit 2

# The targets' scratch files, removed whatever way the run ends.
scratch=$(mktemp -d "${QEL_FUZZ_TMP:-/dev/shm}/qel-fuzz-run-XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export QEL_FUZZ_TMP=$scratch

declare -A pid
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/findings/$t" "$build/logs"
    "$build/${t}_fuzz" -max_total_time="$seconds" -timeout=30 -max_len="${max_len[$t]}" \
        -print_final_stats=1 -artifact_prefix="$build/findings/$t/" \
        "$build/corpus/$t" "$build/seeds/$t" >"$build/logs/$t.log" 2>&1 &
    pid[$t]=$!
done

status=0
for t in "${targets[@]}"; do
    wait "${pid[$t]}"
    rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -1)
    [ -n "$execs" ] || execs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$build/logs/$t.log" | tail -1)
    findings=$(find "$build/findings/$t" -type f | sort)
    printf '%-8s %12s executions, corpus %s inputs' "$t" "${execs:-?}" \
        "$(find "$build/corpus/$t" -type f | wc -l)"
    if [ "$rc" -eq 0 ] && [ -z "$findings" ]; then
        echo ", no findings"
        continue
    fi
    status=1
    echo ", exit status $rc"
    grep -m1 -E 'property broken|ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer|LeakSanitizer)|runtime error' \
        "$build/logs/$t.log" | sed 's/^/    /'
    for f in $findings; do echo "    finding: $f"; done
    echo "    log: $build/logs/$t.log"
done
exit $status
