#!/usr/bin/env bash
# Builds qel-tic, lays out a small example BBS (its drive C: mapped to a host
# directory), runs qel-tic there, and shows what it printed and what changed.
#
#     scripts/example.sh              in a temporary directory, removed at the end
#     scripts/example.sh --keep DIR   in DIR, kept for a look at a working setup
#
# The build has a directory of its own and no tests, so it needs no
# GoogleTest and never reconfigures the test build in build/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    echo "usage: $0 [--keep DIR]" >&2
    exit 2
}
keep=
case $# in
    0) ;;
    2) [[ $1 == --keep && -n $2 ]] || usage; keep=$2 ;;
    *) usage ;;
esac

if [[ -n $keep ]]; then
    # The drive mapping in QEL-TIC.INI must be an absolute host path; an
    # existing tree is never laid over, so nothing of the sysop's is lost.
    if [[ -e $keep && -n $(ls -A "$keep" 2>/dev/null) ]]; then
        echo "$0: $keep exists and is not empty; give a new or empty directory" >&2
        exit 2
    fi
    mkdir -p "$keep"
    root=$(cd "$keep" && pwd)
else
    root=$(mktemp -d /tmp/qel-tic-example-XXXXXX)
    trap 'rm -rf "$root"' EXIT
fi

build=$top/build-example
echo "== building qel-tic in $build (no tests)"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQEL_TESTS=OFF >/dev/null
cmake --build "$build" --target qel-tic -j"$(nproc)" >/dev/null

python3 "$top/scripts/example.py" lay "$root"
c="$root/dosc"
cp "$build/qel-tic" "$c/BBS/qel-tic"

echo "== $c/BBS/QEL-TIC.INI (DOS line ends)"
tr -d '\r' <"$c/BBS/QEL-TIC.INI" | sed 's/^/  /'
echo "== before: inbound C:\\FIDO\\IN"
ls -1 "$c/FIDO/IN"
echo "== before: C:\\BBS\\DATA\\NODELIST.DIR"
python3 "$top/scripts/example.py" show "$c/BBS/DATA/NODELIST.DIR"
echo
echo "== running $c/BBS/qel-tic (from C:\\BBS, as a cron line would)"
status=0
(cd "$c/BBS" && ./qel-tic) || status=$?
echo "== exit status $status"
echo
echo "== after: inbound C:\\FIDO\\IN"
ls -1 "$c/FIDO/IN"
echo "== after: C:\\BBS\\FILES\\NODE"
ls -1 "$c/BBS/FILES/NODE"
echo "== after: C:\\BBS\\DATA\\NODELIST.DIR"
python3 "$top/scripts/example.py" show "$c/BBS/DATA/NODELIST.DIR"

if [[ -n $keep ]]; then
    echo
    echo "== the example BBS is kept in $root (drive C: is $c)"
    echo "Check it (changes nothing on disk):"
    echo "  $build/qel-tic --dir $c/BBS --check"
    echo "Drop another delivery into $c/FIDO/IN and file it:"
    echo "  cd $c/BBS && ./qel-tic"
fi
