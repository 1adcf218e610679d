#!/usr/bin/env bash
# Builds a release qel-tic and the baseline program, runs every workload in a
# scratch directory on a disk-backed file system, and prints one table.
#
#   bench/run.sh [--quick] [--only 123456abcdefg]
#
# BENCH_DIR=DIR picks the parent of the scratch directory; otherwise the
# first disk-backed one of: beside the repository, $TMPDIR, /var/tmp, /tmp.
# BENCH_FLAT_DIR=DIR puts workloads a-g (CPU time only) there instead; a
# memory file system may serve, as fsync is no part of what they judge.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
opts=()
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) opts+=(--quick) ;;
        --only) [ $# -ge 2 ] || { echo "bench: --only needs workload names, e.g. 3bd" >&2; exit 2; }
                opts+=(--only "$2"); shift ;;
        *) echo "usage: bench/run.sh [--quick] [--only 123456abcdefg]" >&2; exit 2 ;;
    esac
    shift
done

build="$top/build-release"
log=$(mktemp)
if ! { cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF &&
       cmake --build "$build" --target qel-tic -j"$(nproc)"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
fi
rm -f "$log"

# fsync on a memory file system is free, which would flatter every figure.
disk_backed() {
    [ -d "$1" ] && [ -w "$1" ] || return 1
    case "$(stat -f -c %T "$1")" in tmpfs | ramfs) return 1 ;; esac
}
candidates=("${BENCH_DIR:-}" "$(dirname "$top")/bench-tmp" "${TMPDIR:-}" /var/tmp /tmp)
parent=
for c in "${candidates[@]}"; do
    [ -n "$c" ] || continue
    made=
    if [ ! -e "$c" ] && [ "$c" = "$(dirname "$top")/bench-tmp" ] && mkdir "$c" 2>/dev/null; then
        made=$c
    fi
    if disk_backed "$c"; then
        parent=$c
        break
    fi
    [ -z "$made" ] || rmdir "$made"
done
if [ -z "$parent" ]; then
    echo "bench: no disk-backed scratch directory found; set BENCH_DIR" >&2
    exit 1
fi
work=$(mktemp -d "$parent/qel-tic-bench-XXXXXX")
flat=
cleanup() {
    rm -rf "$work"
    [ -z "$flat" ] || rm -rf "$flat"
    [ -z "$made" ] || rmdir "$made" 2>/dev/null || true
}
trap cleanup EXIT
echo "bench: scratch $work ($(stat -f -c %T "$work"))"
if [ -n "${BENCH_FLAT_DIR:-}" ]; then
    flat=$(mktemp -d "$BENCH_FLAT_DIR/qel-tic-bench-XXXXXX")
    echo "bench: scratch of workloads a-g $flat ($(stat -f -c %T "$flat"))"
    opts+=(--flat-work "$flat")
fi

for c in baseline launch; do
    cc -O2 -Wall -Wextra -o "$work/$c" "$top/bench/$c.c"
done
cc -O2 -Wall -Wextra -shared -fPIC -o "$work/slow_flush.so" "$top/bench/slow_flush.c" -ldl
python3 "$top/bench/bench.py" --binary "$build/qel-tic" --baseline "$work/baseline" --launch "$work/launch" \
    --slow-flush "$work/slow_flush.so" \
    --work "$work" "${opts[@]}"
