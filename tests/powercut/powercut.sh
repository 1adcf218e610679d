#!/usr/bin/env bash
# Power-cut check for qel-tic: proves that what a run reports as filed is on
# the disk, not only in the page cache.
#
#     sudo tests/powercut/powercut.sh [-v] [path/to/qel-tic]
#
# -v lists every check of the program's rounds, not only the faults.
#
# A killed process leaves its page cache behind, so the crash sweep cannot
# tell a flushed write from an unflushed one. Here the run happens on an ext4
# image behind a loop device with writeback held off; the run is killed right
# after a ticket's deletions (another process's fsync then commits the
# journal) or right after a copy is reported finished, and the image file is
# copied as the loop device last wrote it. The copy is what a machine that
# lost power at that moment would boot with. README.md has the rounds.
#
# Exit status: 0 the program's flushes hold (or the check cannot run here,
# said on a "skipped:" line), 1 a flush the program owes is missing, 2 the
# check itself could not be carried out.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
verbose=0
if [[ ${1:-} == -v ]]; then
    verbose=1
    shift
fi
bin=${1:-$repo/build/qel-tic}
helper=(python3 "$here/powercut.py")
export PYTHONDONTWRITEBYTECODE=1

say() { printf '%s\n' "$*"; }
skip() { say "powercut: skipped: needs root / loop devices ($1)"; exit 0; }
die() { say "powercut: cannot run the check: $*" >&2; exit 2; }

if [[ ! -x $bin ]]; then
    die "no binary at $bin (cmake -S $repo -B $repo/build && cmake --build $repo/build --target qel-tic)"
fi
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
[[ $(id -u) == 0 ]] || skip "not running as root"
for tool in mkfs.ext4 fsck.ext4 losetup mount umount mountpoint strace python3 cmp dd; do
    command -v "$tool" >/dev/null || skip "$tool not installed"
done
[[ -w /proc/sys/vm/dirty_writeback_centisecs ]] || skip "/proc/sys/vm is read-only"

# The writeback settings are machine-wide: two of these checks at once would
# restore each other's held values.
exec 9>/tmp/qel-tic-powercut.lock
flock 9

work=$(mktemp -d /tmp/qpc.XXXXXX) || die "mktemp failed"
mounts=()
dev=
loops=()
knobs=(dirty_writeback_centisecs dirty_expire_centisecs
       dirty_background_ratio dirty_background_bytes dirty_ratio dirty_bytes)
declare -A saved=()

vm() { cat "/proc/sys/vm/$1"; }
set_vm() { printf '%s\n' "$2" >"/proc/sys/vm/$1"; }

restore_vm() {
    [[ ${#saved[@]} -gt 0 ]] || return 0
    set_vm dirty_writeback_centisecs "${saved[dirty_writeback_centisecs]}"
    set_vm dirty_expire_centisecs "${saved[dirty_expire_centisecs]}"
    # Of each ratio/bytes pair only one is in force; writing it zeroes the
    # other, and the bytes knobs refuse a zero.
    if [[ ${saved[dirty_background_bytes]} != 0 ]]; then
        set_vm dirty_background_bytes "${saved[dirty_background_bytes]}"
    else
        set_vm dirty_background_ratio "${saved[dirty_background_ratio]}"
    fi
    if [[ ${saved[dirty_bytes]} != 0 ]]; then
        set_vm dirty_bytes "${saved[dirty_bytes]}"
    else
        set_vm dirty_ratio "${saved[dirty_ratio]}"
    fi
    local k
    for k in "${knobs[@]}"; do
        if [[ $(vm "$k") != "${saved[$k]}" ]]; then
            say "powercut: WARNING: vm.$k is $(vm "$k"), was ${saved[$k]}" >&2
        fi
    done
    saved=()
}

detach_all() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}"
    done
    mounts=()
    for i in "${loops[@]}"; do
        losetup -d "$i" 2>/dev/null
    done
    loops=()
}

cleanup() {
    detach_all
    restore_vm
    local m busy=0
    for m in "$work"/mnt*; do
        [[ -e $m ]] && mountpoint -q "$m" && busy=1
    done
    if ((busy)); then
        say "powercut: left $work behind: something is still mounted there" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# attach IMAGE [losetup options]: sets $dev. Not run in $(...), so the
# device is remembered for the clean-up.
attach() {
    dev=$(losetup --find --show "${@:2}" "$1") || return 1
    loops+=("$dev")
}

# Whether loop mounts work at all decides between skipping and failing.
probe=$work/probe.img
truncate -s 16M "$probe" && mkfs.ext4 -q -F "$probe" || die "mkfs.ext4 failed"
mkdir "$work/mntp"
attach "$probe" || skip "losetup cannot attach an image"
mount -o noauto_da_alloc "$dev" "$work/mntp" 2>/dev/null || skip "cannot mount a loop device"
mounts+=("$work/mntp")
detach_all
rm -f "$probe"

for k in "${knobs[@]}"; do
    saved[$k]=$(vm "$k")
done
# No periodic writeback, nothing old enough to expire and no background
# flushing below most of memory: from here on a page reaches the image only
# when someone flushes it.
set_vm dirty_writeback_centisecs 0 &&
set_vm dirty_expire_centisecs 360000 &&
set_vm dirty_ratio 95 &&
set_vm dirty_background_ratio 90 || die "cannot hold writeback off"

"${helper[@]}" payload "$work/canary.src" canary 300007 || die "payload failed"
canary_size=$(stat -c %s "$work/canary.src")
fsync_calls=fsync,fdatasync,syncfs,sync,sync_file_range,msync
attempts=5
failed=0
proved=1
summary=()

# canary COPYROOT NAME: says how much of an unflushed file reached the copy;
# fails when all of it did.
canary() {
    local size
    if size=$(stat -c %s "$1/$2" 2>/dev/null); then
        printf '%s %s bytes' "$2" "$size"
    else
        printf '%s absent' "$2"
    fi
    ! cmp -s "$work/canary.src" "$1/$2"
}

# attempt NAME CUT FLUSHES: files the tickets on a fresh image, cuts power
# at CUT (see powercut.py) and judges the copy. Sets $outcome to pass, fail
# or void (something flushed behind the check's back).
attempt() {
    local name=$1 cut=$2 flushes=$3
    local img=$work/$name.img mnt=$work/mnt-$name cmnt=$work/mnt-$name-copy
    local tree sc count rc held=1 line
    mkdir -p "$mnt" "$cmnt"
    truncate -s 64M "$img" && mkfs.ext4 -q -F "$img" || die "mkfs.ext4 failed"
    attach "$img" || die "losetup failed"
    # noauto_da_alloc: ext4 would otherwise flush a file renamed over
    # another on its own and hide a missing fsync of the replaced copy.
    # commit=300: no timed journal commit either, so only the program's
    # flushes and the one below commit anything.
    mount -o noauto_da_alloc,commit=300 "$dev" "$mnt" || die "mount failed"
    mounts+=("$mnt")
    tree=$mnt/b

    # A traced run on a tree at the same path finds the call to cut at.
    "${helper[@]}" layout "$tree" "$bin" || die "layout failed"
    (cd "$tree" && exec strace -f -q -s 128 -o "$work/$name.dry.trace" \
        "$tree/prog/qel-tic" </dev/null >"$work/$name.dry.out" 2>&1)
    rc=$?
    if [[ $rc != 0 ]] || ! "${helper[@]}" check "$tree" deleted:4 --quiet >"$work/$name.dry.check"; then
        cat "$work/$name.dry.out" "$work/$name.dry.check"
        die "the uncut run (status $rc) did not file the four tickets"
    fi
    read -r sc count < <("${helper[@]}" killpoint "$work/$name.dry.trace" "$cut") ||
        die "no cut point in the trace"
    rm -rf "$tree"
    "${helper[@]}" layout "$tree" "$bin" || die "layout failed"
    sync -f "$mnt/" || die "sync -f failed"

    # Unflushed from here on: a flush from elsewhere during the run writes
    # this out too, so it shows whether the held writeback really held.
    cp "$work/canary.src" "$mnt/EARLY.BIN" || die "cp failed"
    local inject=(-e "inject=$sc:signal=SIGKILL:when=$count")
    [[ $flushes == faked ]] && inject+=(-e "inject=$fsync_calls:retval=0")
    # The outer subshell waits for the kill and takes bash's "Killed" notice;
    # the exit keeps bash from handing the wait to this shell.
    ( (cd "$tree" && exec timeout -s KILL 120 strace -f -q -o "$work/$name.trace" \
        "${inject[@]}" "$tree/prog/qel-tic" </dev/null >"$work/$name.out" 2>&1)
      exit $? ) 2>/dev/null
    rc=$?
    say "    run killed at $sc call $count (status $rc), after: $(tail -n 1 "$work/$name.out")"
    if ! "${helper[@]}" verify-run "$work/$name.out" "$work/$name.trace" "$cut"; then
        sed 's/^/    | /' "$work/$name.out"
        die "the run was not cut where intended"
    fi

    # Written but never flushed, just before the commit.
    cp "$work/canary.src" "$mnt/CONTROL.BIN" || die "cp failed"
    if [[ $cut == deleted:* ]]; then
        # Another process's fsync commits the journal, and with it the run's
        # renames and deletions, but no data of other files.
        dd if=/dev/zero of="$mnt/OTHER.BIN" bs=4096 count=1 conv=fsync status=none ||
            die "dd failed"
    fi
    # After a "flushed" cut nothing else commits: the renames into place
    # are on disk only if the program flushed the directories itself.
    # The loop device's backing file as last written, read through the host's
    # page cache; the loop file system itself is not synced.
    cp --sparse=always "$img" "$img.copy" || die "copying the image failed"
    fsck.ext4 -fy "$img.copy" >"$work/$name.fsck" 2>&1
    rc=$?
    if ((rc >= 4)); then
        sed 's/^/    | /' "$work/$name.fsck"
        die "fsck.ext4 could not repair the copy (status $rc)"
    fi
    # Status 1 is the journal replay, with the free counts that ext4 keeps
    # out of the journal recounted; anything else fsck had to mend is shown,
    # as a cut run should leave nothing else to mend.
    if grep -Eqv '^(e2fsck |Pass [0-9]|Free (blocks|inodes) count wrong|Fix\? yes$|$|[^:]*: (recovering journal$|\*+ FILE SYSTEM WAS MODIFIED|[0-9]+/[0-9]+ files))' \
            "$work/$name.fsck"; then
        say "    fsck.ext4 (status $rc) reported:"
        sed 's/^/    | /' "$work/$name.fsck"
    fi
    attach "$img.copy" -r || die "losetup of the copy failed"
    mount -o ro "$dev" "$cmnt" || die "mount of the copy failed"
    mounts+=("$cmnt")

    line="    unflushed canaries in the copy (whole: $canary_size bytes): "
    line+="$(canary "$cmnt" EARLY.BIN)" || held=0
    line+=", $(canary "$cmnt" CONTROL.BIN)" || held=0
    say "$line"

    local opts=(--quiet)
    [[ $flushes == real && $verbose == 1 ]] && opts=()
    [[ $flushes == faked ]] && opts+=(--control)
    if "${helper[@]}" check "$cmnt/b" "$cut" "${opts[@]}"; then
        # Data nobody flushed reached the image, so a pass proves nothing.
        ((held)) && outcome=pass || outcome=void
    else
        # An outside flush can only add to the image, never take away: a
        # missing delivery stands whatever the canaries say.
        outcome=fail
    fi
    detach_all
    rm -f "$img" "$img.copy"
}

# round NAME CUT FLUSHES: FLUSHES=real checks the program; FLUSHES=faked
# answers every flush the program asks for without doing it, so the check
# must fail there, or it could not have caught a missing flush either.
round() {
    local name=$1 cut=$2 flushes=$3 try verdict what
    case $cut in
        flushed) what="the copies and their directories' flushes, before the first listing lock" ;;
        header:*) what="the entries of T${cut#*:}.TIC's group, before its header" ;;
        deleted:*) what="T${cut#*:}.TIC's deletions" ;;
    esac
    for ((try = 1; try <= attempts; try++)); do
        if [[ $flushes == faked ]]; then
            say "--- $name: CONTROL round, cut after $what, every flush faked (attempt $try)"
            say "    The program's flushes are answered here without being done, so data must be"
            say "    missing: the failed checks below are the expected result, not a fault."
        else
            say "--- $name: cut after $what, flushes real (attempt $try)"
        fi
        attempt "$name" "$cut" "$flushes"
        [[ $outcome == void ]] || break
        say "    something flushed the image behind the check's back: this attempt proves nothing"
    done
    case $flushes/$outcome in
        real/pass) verdict="pass" ;;
        real/fail) verdict="FAIL"; failed=1 ;;
        real/void) verdict="no fault, but unproven: flushed from outside in every attempt"; proved=0 ;;
        faked/fail) verdict="control failed, as expected: the check sees data lost without flushes" ;;
        faked/*) verdict="control did NOT fail: flushed from outside, so the check proves nothing"; proved=0 ;;
    esac
    summary+=("$(printf '%-22s %s' "$name" "$verdict")")
}

say "powercut: $bin on ext4 behind a loop device, writeback held, power cut by copying the image"
say "powercut: six rounds of the program, which must pass, then six *-nosync control"
say "    rounds, which must FAIL: they prove the check can detect a lost delivery"
say "    (four tickets in two groups: T1 and T3 into NEWF, T2 and T4 into UPD)"
round copy flushed real
round append deleted:1 real
round append-group deleted:3 real
round replace deleted:2 real
round retire deleted:4 real
round replace-header header:2 real
round copy-nosync flushed faked
round append-nosync deleted:1 faked
round append-group-nosync deleted:3 faked
round replace-nosync deleted:2 faked
round retire-nosync deleted:4 faked
round replace-header-nosync header:2 faked

say "--- summary: after each cut, every copy reported finished is whole under its"
say "    own name; every ticket reported filed has its listing entry in place and"
say "    counted, its ticket and inbound file gone, what it retired gone from the"
say "    listing and the BBS directory; every later ticket is untouched"
for s in "${summary[@]}"; do
    say "    $s"
done
say "    (the *-nosync controls are meant to fail; their failures above are expected)"
if ((!proved)); then
    # The machine, not the program: something flushed the loop file system
    # behind the check's back (a sync elsewhere, memory pressure, a kernel
    # that ignores the held writeback), so a missing flush would have gone
    # unseen. That says nothing against the program, hence no failure.
    say "powercut: WARNING: data nobody flushed reached the image: the check proves nothing on this machine"
fi
if ((failed)); then
    say "powercut: FAIL: a delivery the program reported as filed is not on disk after a power cut"
    exit 1
fi
if ((proved)); then
    say "powercut: pass"
else
    say "powercut: no fault found, but unproven (see the WARNING)"
fi
exit 0
