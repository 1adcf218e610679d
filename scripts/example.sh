#!/usr/bin/env bash
# Builds qel-tic, lays out a small example BBS in a temporary directory (its
# drive C: mapped to a host directory), runs qel-tic there, and shows what it
# printed and what changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" --target qel-tic -j"$(nproc)" >/dev/null

root=$(mktemp -d /tmp/qel-tic-example-XXXXXX)
trap 'rm -rf "$root"' EXIT
python3 "$top/scripts/example.py" lay "$root"
c="$root/dosc"
cp "$top/build/qel-tic" "$c/BBS/qel-tic"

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
