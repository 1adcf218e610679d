"""Workload 6: what a retirement costs beyond the run that files its
delivery. The delivery's Replaces line names the first entry of a long
listing, so every record behind it moves up; the very same run from the
very same data without the line is the yardstick. Peak memory of both and
their difference (what the removal itself holds), and the flushes it adds,
counted under strace so the figure carries over to any disk."""
import os
import shutil

import grouped
from layout import Snapshot, Tree, entry_name
from measure import median, settle, timed
from report import by_turns, filed, note

RECORD = 144
GOAL_EXTRA_KIB = 4 * 1024


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def retire_first(t, args, work):
    n = 100_000 if args.quick else 500_000
    rounds = 3
    note(f"6: a listing of {n} entries, its first retired by the delivery's Replaces line and not, "
         f"{rounds} runs of each, alternating; then one of each under strace -c")
    tree = Tree(work / "retire", ["R"], args.binary, options=["REPLACES Yes"],
                links=["2:280/464 SECRET"])
    tree.reset_listing("R", n)
    snap = Snapshot(tree)
    old = entry_name(0)

    def lay(replaces):
        # The retired entry's file stands in the BBS directory, as it would.
        (tree.files("R") / old).write_bytes(b"old")
        extra = ["Pw SECRET"] + ([f"Replaces {old}"] if replaces else [])
        tree.deliveries(0, 1, 1024, extra=lambda i: extra)

    def check(replaces):
        filed(tree, "R", n if replaces else n + 1)
        if os.listdir(tree.inbound):
            raise SystemExit("bench: the delivery was left waiting")
        with open(tree.listing("R"), "rb") as f:
            first = f.read(2 * RECORD)[RECORD:RECORD + 13].split(b"\0")[0].decode()
        if (first == old) == replaces or (tree.files("R") / old).exists() == replaces:
            raise SystemExit(f"bench: {old} {'still' if replaces else 'no longer'} listed first")
        snap.restore()

    runs = {True: [], False: []}
    for r in range(rounds):
        for replaces in by_turns(r, (True, False)):
            lay(replaces)
            settle()
            runs[replaces].append(timed(args.launch, [tree.binary]))
            check(replaces)
    calls = {}
    for replaces in (True, False):
        lay(replaces)
        settle()
        calls[replaces] = grouped.strace_counts([tree.binary], work / "retire.summary")
        check(replaces)
    shutil.rmtree(tree.root)

    rss = {k: max(m for _, m, _ in v) for k, v in runs.items()}
    wall = {k: median([s for s, _, _ in v]) for k, v in runs.items()}
    flushes = {k: grouped.flushes(c) for k, c in calls.items()}
    extra = rss[True] - rss[False]
    w = f"6 retire 1st of {n // 1000}k entries"
    t.add(w, "max RSS, with Replaces / without", f"{mib(rss[True])} / {mib(rss[False])}")
    t.add(w, "  the removal's own, with - without", f"{extra / 1024:+.1f} MiB ({extra:+d} KiB)",
          "<= 4 MiB", extra <= GOAL_EXTRA_KIB)
    t.add(w, "  flushes, with / without", f"{flushes[True]} / {flushes[False]} "
          f"({flushes[True] - flushes[False]:+d})")
    t.add(w, "  wall, with / without", f"{wall[True]:.2f}s / {wall[False]:.2f}s "
          f"({wall[True] - wall[False]:+.2f}s)")
