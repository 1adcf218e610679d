#!/usr/bin/env python3
"""The workloads and the table. Started by run.sh, which builds the binaries
and picks the disk-backed work directory:

    bench.py --binary QEL-TIC --baseline BASELINE --launch LAUNCH --work DIR [--quick] [--only 123456abcdefg]

Workloads 1-4 are here, 5 in grouped.py, 6 in retire.py; a-g, on whether a ticket's cost stays
flat as the data grows, are in flat.py.
"""
import argparse
import os
import shutil
from pathlib import Path

import flat
import grouped
import retire

from layout import Tree
from measure import mean, median, read_cost, settle, timed
from report import Table, by_turns, file_by, filed, note

MiB = 1 << 20


def big_file_size(work, wanted):
    """The wanted size, halved until the disk holds the source, the BBS copy
    and its temporary with room to spare."""
    st = os.statvfs(work)
    free = st.f_bavail * st.f_frsize
    size = wanted
    while size > 16 * MiB and 4 * size + 256 * MiB > free:
        size //= 2
    return size


def one_large_file(t, args, work):
    size = big_file_size(work, args.large_mib * MiB)
    note(f"1: one file of {size // MiB} MiB, {args.reps} runs of each, alternating")
    tree = Tree(work / "large", ["BIG"], args.binary)
    stash = work / "large" / "BIG.SRC"
    block = os.urandom(MiB)
    with open(stash, "wb") as f:
        for _ in range(size // MiB):
            f.write(block)
    settle()
    with open(stash, "rb") as f:  # both contenders read it from the cache
        while f.read(MiB):
            pass
    dest = tree.files("BIG") / "BIG.BIN"

    def by_qel_tic():
        # A hard link delivers the cached bytes again and again; the
        # program's unlink of the inbound name leaves the stash in place.
        os.link(stash, tree.inbound / "BIG.BIN")
        tree.ticket("BIG", "BIG", "BIG.BIN")
        tree.reset_listing("BIG")
        settle()
        took = timed(args.launch, [tree.binary])
        filed(tree, "BIG", 1)
        if dest.stat().st_size != size or os.listdir(tree.inbound):
            raise SystemExit("bench: the large delivery was not filed")
        return took

    def by_cp():
        settle()
        return timed(args.launch, ["sh", "-c", 'cp --reflink=never "$1" "$2" && sync "$2" "$3"', "sh",
                                   stash, dest, dest.parent])

    # The flush of the whole file to disk takes most of the time and wanders
    # with the disk's other work, so each run of the program is paired with
    # the cp run beside it, the pairs alternating in order, and the figure
    # is the median of the pairs' ratios.
    # An untimed pair first: on a virtual machine whose host takes back
    # guest memory left free, the first writer of 512 MiB of new page cache
    # pays for the host giving it back.
    runs = {by_qel_tic: [], by_cp: []}
    for how in (by_qel_tic, by_cp):
        how()
        dest.unlink()
        settle()
    for rep in range(args.reps):
        for how in (by_qel_tic, by_cp) if rep % 2 == 0 else (by_cp, by_qel_tic):
            runs[how].append(how())
            dest.unlink()
            settle()
    ratios = [q[0] / c[0] for q, c in zip(runs[by_qel_tic], runs[by_cp])]
    cpu_ratio = median([q[2] for q in runs[by_qel_tic]]) / median([c[2] for c in runs[by_cp]])
    qel = median([q[0] for q in runs[by_qel_tic]])
    cp = median([c[0] for c in runs[by_cp]])
    rss_big = max(q[1] for q in runs[by_qel_tic])

    # Memory that grows with the file shows between a file and its half.
    half = tree.inbound / "BIG.BIN"
    with open(stash, "rb") as f, open(half, "wb") as out:
        for _ in range(size // MiB // 2):
            out.write(f.read(MiB))
    tree.ticket("BIG", "BIG", "BIG.BIN")
    tree.reset_listing("BIG")
    settle()
    _, rss_half, _ = timed(args.launch, [tree.binary])
    filed(tree, "BIG", 1)
    shutil.rmtree(work / "large")

    w = f"1 large file {size // MiB} MiB"
    ratio = median(ratios)
    t.add(w, "wall, qel-tic / cp+sync", f"{ratio:.3f} ({qel:.2f}s / {cp:.2f}s)", "<= 1.05", ratio <= 1.05)
    t.add(w, "  CPU, qel-tic / cp+sync", f"{cpu_ratio:.2f}")
    t.add(w, "  qel-tic throughput", f"{size / MiB / qel:.0f} MiB/s")
    return rss_big, rss_half


# The scratch file system decides much of what creating and deleting cost,
# and on some (ext4 without a journal) a new file costs more while many were
# deleted in the last minutes. So yardstick and program take turns, and
# each pays for the other's deletions as much as for its own.


def many_small_tickets(t, args, work):
    n, areas = args.tickets, [f"A{i:02d}" for i in range(10)]
    note(f"2: {n} tickets of 1 KiB into 10 areas, one run of each, then again in the other order")
    who_all = ("baseline", "baseline-group", "qel-tic")
    spent = {who: 0.0 for who in who_all}
    for r in range(2):
        for who in by_turns(r, who_all):
            tree = Tree(work / "small", areas, args.binary)
            spent[who] += file_by(args, who, tree, tree.deliveries(0, n, 1024))[0]
            for a in areas:
                filed(tree, a, n // len(areas))
            shutil.rmtree(tree.root)
    tq, tb, tg = (spent[w] / 2 for w in ("qel-tic", "baseline", "baseline-group"))

    w = f"2 {n} small tickets"
    t.add(w, "wall, qel-tic / per-ticket baseline", f"{tq / tb:.2f} ({tq:.1f}s / {tb:.1f}s)", "<= 0.5",
          tq / tb <= 0.5)
    t.add(w, "  wall, qel-tic / grouped baseline", f"{tq / tg:.2f} ({tq:.1f}s / {tg:.1f}s)")
    t.add(w, "  wall, grouped / per-ticket baseline", f"{tg / tb:.2f}")
    t.add(w, "  qel-tic tickets per second", f"{n / tq:.0f}")
    t.add(w, "  baseline tickets per second", f"{n / tb:.0f}")
    t.add(w, "  grouped baseline tickets per second", f"{n / tg:.0f}")

    # The same on a disk where a flush takes 10 ms, fewer tickets: the
    # flushes are then nearly the whole cost, as on an SD card.
    n = n // 10
    note(f"2: {n} tickets of 1 KiB into 10 areas, every flush made 10 ms slower, one run of each")
    slow = {"LD_PRELOAD": args.slow_flush, "SLOW_FLUSH_MS": "10"}
    for who in who_all:
        tree = Tree(work / "small", areas, args.binary)
        spent[who] = file_by(args, who, tree, tree.deliveries(0, n, 1024), slow)[0]
        for a in areas:
            filed(tree, a, n // len(areas))
        shutil.rmtree(tree.root)
    tq, tb, tg = (spent[w] for w in ("qel-tic", "baseline", "baseline-group"))
    w = f"2 {n} small, 10 ms flushes"
    t.add(w, "wall, qel-tic / per-ticket baseline", f"{tq / tb:.2f} ({tq:.1f}s / {tb:.1f}s)", "<= 0.5",
          tq / tb <= 0.5)
    t.add(w, "  wall, qel-tic / grouped baseline", f"{tq / tg:.2f} ({tq:.1f}s / {tg:.1f}s)")


def growing_listing(t, args, work):
    # CPU time: what a larger listing costs is work done, while the waits for
    # fsync wander with whatever else the disk is doing. The baseline program
    # goes through the same ten runs, so what the file system itself makes
    # dearer as the directory fills is taken out of the program's own
    # growth; but inode allocation on a file system that just deleted
    # thousands of files still moves that by more than a read of the
    # listing, so the goal is judged by listing_size() instead.
    runs, per_run = 10, args.tickets // 10
    note(f"3: {runs * per_run} tickets into one area in {runs} runs of {per_run}, "
         f"qel-tic and the baseline program taking turns")
    who_all = ("qel-tic", "baseline")
    trees = {who: Tree(work / f"growth-{who}", ["G"], args.binary) for who in who_all}
    wall, cpu, rss = {w: [] for w in who_all}, {w: [] for w in who_all}, []
    for r in range(runs):
        for who in by_turns(r, who_all):
            tree = trees[who]
            s, m, c = file_by(args, who, tree, tree.deliveries(r * per_run, per_run, 1024))
            filed(tree, "G", (r + 1) * per_run)
            wall[who].append(s / per_run)
            cpu[who].append(c / per_run)
            if who == "qel-tic":
                rss.append(m)
    read = read_cost(args.baseline, trees["qel-tic"].listing("G"))
    for tree in trees.values():
        shutil.rmtree(tree.root)

    ends = lambda xs: (mean(xs[:2]), mean(xs[-2:]))
    qf, ql = ends(cpu["qel-tic"])
    bf, bl = ends(cpu["baseline"])
    own = (ql - bl) - (qf - bf)
    w = f"3 listing 1 -> {runs * per_run + 1} records"
    t.add(w, "CPU per ticket, runs 9-10 / 1-2", f"{ql / qf:.2f} ({ql * 1e3:.2f} / {qf * 1e3:.2f} ms)")
    t.add(w, "  baseline, runs 9-10 / 1-2", f"{bl / bf:.2f} ({bl * 1e3:.2f} / {bf * 1e3:.2f} ms)")
    t.add(w, "  own growth / one read of listing", f"{own / read:.2f} ({own * 1e6:+.0f} us / {read * 1e6:.0f} us)")
    wf, wl = ends(wall["qel-tic"])
    t.add(w, "  wall per ticket, runs 9-10 / 1-2", f"{wl / wf:.2f} ({wl * 1e3:.2f} / {wf * 1e3:.2f} ms)")
    return rss[runs // 2 - 1], rss[-1], max(rss)


def listing_size(t, args, work):
    # --check takes every ticket through the decisions of a run, the listing
    # scan among them, and changes nothing; so the very same run repeats with
    # only the listing swapped between its header alone and 10,000 entries,
    # and the difference is what the listing's size costs a ticket.
    entries, rounds, n = args.tickets, 10, args.tickets // 20
    note(f"3: a listing of 1 and of {entries + 1} records, {rounds} alternating --check runs "
         f"of {n} tickets each")
    tree = Tree(work / "scan", ["S"], args.binary)
    tree.deliveries(0, n, 1024)
    sizes = (0, entries)
    per_ticket = {e: [] for e in sizes}
    for r in range(rounds):
        for e in by_turns(r, sizes):
            tree.reset_listing("S", e)
            settle()
            per_ticket[e].append(timed(args.launch, [tree.binary, "--check"])[2] / n)
            filed(tree, "S", e)
    tree.reset_listing("S", entries)
    read = read_cost(args.baseline, tree.listing("S"))
    shutil.rmtree(tree.root)

    small, large = per_ticket[0], per_ticket[entries]
    ratio = median([b / a for a, b in zip(small, large)])
    extra = median([b - a for a, b in zip(small, large)])
    w = f"3 listing {entries + 1} / 1 records"
    t.add(w, "CPU per checked ticket, large / small", f"{ratio:.2f} ({median(large) * 1e6:.0f} / {median(small) * 1e6:.0f} us)")
    t.add(w, "extra / one read of the listing", f"{extra / read:.2f} ({extra * 1e6:+.1f} us / {read * 1e6:.1f} us)",
          "<= 1", extra <= read)


def dirs_position(t, args, work):
    # Every ticket here is refused after its directory is found (a different
    # file of that name stands in the BBS directory and ALLOWOVERWRITE is
    # off), so a run changes nothing and the very same run repeats with only
    # DIRS.DAT swapped: what differs is the search alone, free of the fsync
    # and file-creation costs that would drown it.
    records, rounds, n = 2000, 10, args.tickets // 20
    note(f"3: DIRS.DAT of {records} records, the match first and last, {rounds} alternating runs "
         f"of {n} refused tickets each")
    tree = Tree(work / "dirs", ["D"], args.binary, dirs_records=records)
    for _, src, area in tree.deliveries(0, n, 1024):
        (tree.files(area) / src.name).write_bytes(b"not the delivery")
    positions = (0, records - 1)
    per_ticket = {pos: [] for pos in positions}
    for r in range(rounds):
        for pos in by_turns(r, positions):
            tree.write_dirs(records, pos)
            settle()
            per_ticket[pos].append(timed(args.launch, [tree.binary])[2] / n)
            filed(tree, "D", 0)
    if len(os.listdir(tree.inbound)) != 2 * n:
        raise SystemExit("bench: a refused delivery left the inbound directory")
    read = read_cost(args.baseline, tree.data / "DIRS.DAT")
    shutil.rmtree(tree.root)

    first, last = per_ticket[positions[0]], per_ticket[positions[1]]
    ratio = median([b / a for a, b in zip(first, last)])
    extra = median([b - a for a, b in zip(first, last)])
    w = f"3 DIRS.DAT {records} records"
    t.add(w, "CPU per refused ticket, last / first",
          f"{ratio:.2f} ({median(last) * 1e6:.0f} / {median(first) * 1e6:.0f} us)")
    t.add(w, "extra / one read of DIRS.DAT", f"{extra / read:.2f} ({extra * 1e6:+.1f} us / {read * 1e6:.1f} us)",
          "<= 1", extra <= read)


def memory(t, large, growth):
    # Flat means no growth with the data: each pair doubles the file or the
    # listing, which memory held in proportion to them could not hide.
    big, half = large
    mid, last, top = growth
    mib = lambda kib: f"{kib / 1024:.1f} MiB"
    t.add("4 memory, workload 1", "max RSS", mib(big), "< 8 MiB", big < 8 * 1024)
    t.add("4 memory, workload 1", "max RSS, file / half the file", f"{big / half:.2f} ({mib(half)})",
          "<= 1.05", big / half <= 1.05)
    t.add("4 memory, workload 3", "max RSS", mib(top), "< 8 MiB", top < 8 * 1024)
    t.add("4 memory, workload 3", "max RSS, run 10 / run 5", f"{last / mid:.2f} ({mib(mid)})",
          "<= 1.05", last / mid <= 1.05)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--binary", required=True)
    p.add_argument("--baseline", required=True)
    p.add_argument("--launch", required=True)
    p.add_argument("--slow-flush", required=True, help="the preloaded library that slows every flush")
    p.add_argument("--work", required=True, type=Path)
    p.add_argument("--quick", action="store_true")
    p.add_argument("--only", help="the workloads to run, e.g. 13 or 3bd (4 needs 1 and 3)")
    p.add_argument("--flat-work", type=Path, help="where workloads a-g build their trees (default: --work)")
    args = p.parse_args()
    flat_work = args.flat_work or args.work
    args.large_mib, args.tickets, args.reps = (64, 2000, 3) if args.quick else (512, 10000, 7)
    flat.sizes_for(args)
    # Workload 3 runs first: deletions by the thousand just before it (as
    # workload 2 makes) would weigh on its first runs far more than on its
    # last, and hide its growth. The table keeps the workloads' order.
    want = lambda w: args.only is None or w in args.only
    order = "123456abcdefg"
    parts = {w: Table() for w in order}
    growth = growing_listing(parts["3"], args, args.work) if want("3") or want("4") else None
    if want("3"):
        listing_size(parts["3"], args, args.work)
        dirs_position(parts["3"], args, args.work)
    large = one_large_file(parts["1"], args, args.work) if want("1") or want("4") else None
    if want("2"):
        many_small_tickets(parts["2"], args, args.work)
    if want("4"):
        memory(parts["4"], large, growth)
    if want("5"):
        grouped.system_calls(parts["5"], args, args.work)
        grouped.peak_memory(parts["5"], args, args.work)
        grouped.changed_texts(parts["5"], args, args.work)
    if want("6"):
        retire.retire_first(parts["6"], args, args.work)
    # The workloads that delete the most files come last, and e's 400,000
    # files stay until the end, for the same reason as above.
    for w, workload in (("g", flat.huge_ticket), ("b", flat.listing_replace), ("c", flat.folded_names),
                        ("d", flat.missing_files)):
        if want(w):
            workload(parts[w], args, flat_work)
    kept = flat.many_directories(parts["e"], args, flat_work) if want("e") else None
    for w, workload in (("f", flat.long_descriptions), ("a", flat.growing_run)):
        if want(w):
            workload(parts[w], args, flat_work)
    if kept is not None:
        shutil.rmtree(kept.root)
    t = Table()
    for w in order:
        t.rows += parts[w].rows
    print()
    t.print()


if __name__ == "__main__":
    main()
