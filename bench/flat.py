"""Workloads a-g: whether what one ticket costs stays flat as the data it
meets grows (the run's own length, the listing, the BBS directory, tickets
left waiting, the number of directories, long descriptions, a huge ticket).

Every cost is CPU time (user and system) of the program: the waits for fsync
wander with whatever else the machine's disk is doing, while a larger data
set costs work. Where the program's start-up reads the data (a directory
index, the inbound scan), a ticket's cost is the difference between two
runs of different ticket counts from the very same data, divided by the
difference of the counts, so the start-up drops out.
"""
import os
import shutil
import subprocess
import zlib

from layout import Snapshot, Tree, entry_name
from measure import median, settle, timed
from report import by_turns, file_by, filed, note

MiB = 1 << 20
GOAL_RATIO = 1.2
GOAL_RSS_KIB = 16 * 1024


def count(n):
    return f"{n // 1000}k" if n >= 1000 and n % 1000 == 0 else str(n)


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def sweep(sizes, reps):
    """The order of visits: up, down, up, ... so that whatever drifts during
    the workload (deletions piling up, another job on the machine) weighs on
    the small sizes as much as on the large ones."""
    order = []
    for r in range(reps):
        order += list(sizes) if r % 2 == 0 else list(reversed(sizes))
    return order


def curve(t, w, what, labels, costs, rss=None):
    """The per-ticket costs at each size, the largest against the smallest,
    and the peak memory at the largest."""
    t.add(w, f"CPU per {what} {' / '.join(labels)}", " / ".join(f"{c * 1e6:.0f}" for c in costs) + " us")
    # A cost measured as a difference can come out at or below zero when
    # noise outweighs it; no ratio is then honest.
    if costs[0] > 0 and costs[-1] > 0:
        ratio = costs[-1] / costs[0]
        t.add(w, f"  at {labels[-1]} / at {labels[0]}", f"{ratio:.2f}", f"<= {GOAL_RATIO}", ratio <= GOAL_RATIO)
    else:
        t.add(w, f"  at {labels[-1]} / at {labels[0]}", "no figure (a cost <= 0)", f"<= {GOAL_RATIO}", False)
    if rss is not None:
        t.add(w, f"  max RSS at {labels[-1]}", mib(rss), "< 16 MiB", rss < GOAL_RSS_KIB)


def run(args, tree):
    settle()
    return timed(args.launch, [tree.binary])


def per_ticket(args, tree, lay, n1, n2, check, restore, cpu, rounds=1, turn=0):
    """Runs of n1 and of n2 tickets from the same data, `rounds` pairs, the
    order alternating. lay(n) writes n deliveries, check(n) proves a run did
    its work, restore() brings the data back. Appends each run's CPU
    seconds to cpu[n]; returns the peak RSS of the runs."""
    rss = 0
    for r in range(rounds):
        for n in by_turns(turn + r, (n1, n2)):
            lay(n)
            _, m, c = run(args, tree)
            check(n)
            restore()
            cpu.setdefault(n, []).append(c)
            rss = max(rss, m)
    return rss


def difference(cpu, n1, n2):
    """CPU seconds per ticket between runs of n1 and n2 tickets, from the
    least CPU time each count took: other work on the machine (compilers,
    page reclaim) only ever adds to a run's CPU time, never takes from it."""
    return (min(cpu[n2]) - min(cpu[n1])) / (n2 - n1)


def inbound_empty(tree):
    left = os.listdir(tree.inbound)
    if left:
        raise SystemExit(f"bench: {len(left)} files left in {tree.inbound}, e.g. {left[0]}")


def growing_run(t, args, work):
    """a: a run's length is itself data: every ticket meets a listing as long
    as the tickets before it made it. Fresh trees per run, kept until the
    workload ends so their deletion does not weigh on the runs after it."""
    sizes = args.a_sizes
    layouts = (("one area", ["G"]), ("50 areas", [f"G{i:02d}" for i in range(50)]))
    for label, areas in layouts:
        note(f"a: {' / '.join(map(count, sizes))} tickets into {label}, listings from their header alone, "
             f"the baseline program taking turns")
        who_all = ("qel-tic", "baseline")
        trees = []

        def one(who, n, visit):
            tree = Tree(work / f"a-{len(areas)}-{visit}-{who}", areas, args.binary)
            trees.append(tree)
            _, m, c = file_by(args, who, tree, tree.deliveries(0, n, 1024))
            for j, a in enumerate(areas):  # ticket i went to area i mod len(areas)
                filed(tree, a, (n - j + len(areas) - 1) // len(areas))
            inbound_empty(tree)
            return m, c

        # A run of one ticket: what starting up costs, taken off every run.
        start = {who: min(one(who, 1, f"s{i}")[1] for i in range(3)) for who in who_all}
        cpu = {who: {n: [] for n in sizes} for who in who_all}
        rss = 0
        # Up and down again, the largest (which takes most of the time) once.
        for visit, n in enumerate(list(sizes) + list(sizes[-2::-1])):
            for who in by_turns(visit, who_all):
                m, c = one(who, n, visit)
                cpu[who][n].append(c)
                if who == "qel-tic" and n == sizes[-1]:
                    rss = max(rss, m)
        for tree in trees:
            shutil.rmtree(tree.root)

        w = f"a {count(sizes[-1])} tickets, {label}"
        per = lambda who, n: (min(cpu[who][n]) - start[who]) / (n - 1)
        q = [per("qel-tic", n) for n in sizes]
        curve(t, w, "ticket, run of", [count(n) for n in sizes], q, rss)
        # The baseline program's durable file work grows only with what the
        # file system and the machine make dearer meanwhile; taken out, what
        # is left is the program's own growth.
        b = [per("baseline", n) for n in sizes]
        t.add(w, f"  baseline at {count(sizes[-1])} / at {count(sizes[0])}",
              f"{b[-1] / b[0]:.2f} ({b[-1] * 1e6:.0f} / {b[0] * 1e6:.0f} us)")
        t.add(w, "  qel-tic / baseline, largest against smallest", f"{(q[-1] / b[-1]) / (q[0] / b[0]):.2f}")


def listing_replace(t, args, work):
    """b: tickets that replace entries near a long listing's end. Replacing
    keeps the count and the directory's names, so the runs need no restore."""
    sizes, (n1, n2) = args.b_sizes, args.b_tickets
    note(f"b: listings of {' / '.join(map(count, sizes))} records, runs of {n1} and {n2} tickets "
         f"replacing the last {n2} entries")
    trees = {}
    for size in sizes:
        tree = Tree(work / f"b-{size}", ["R"], args.binary, general=["ALLOWOVERWRITE Yes"])
        tree.reset_listing("R", size)
        tree.populate("R", n2, lambda k: entry_name(size - 1 - k))
        trees[size] = tree
    cpu, rss = {s: {} for s in sizes}, 0
    for visit, size in enumerate(sweep(sizes, args.reps_flat)):
        tree = trees[size]
        near_end = lambda i: entry_name(size - 1 - i)

        def check(n):
            filed(tree, "R", size)
            inbound_empty(tree)

        # A fresh payload every run, so each ticket replaces a file that
        # differs from it rather than finding its copy already in place.
        m = per_ticket(args, tree, lambda n: tree.deliveries(0, n, 1024, filename=near_end), n1, n2, check,
                       lambda: None, cpu[size], turn=visit)
        if size == sizes[-1]:
            rss = max(rss, m)
    for tree in trees.values():
        shutil.rmtree(tree.root)
    curve(t, f"b listing of {count(sizes[-1])}, replace near end", "ticket, listing of",
          [count(s) for s in sizes], [difference(cpu[s], n1, n2) for s in sizes], rss)


def folded_names(t, args, work):
    """c: a BBS directory of mixed-case names; tickets that name an existing
    file in another letter case (it is replaced) and tickets for new names."""
    sizes, (n1, n2) = args.c_sizes, args.c_tickets
    note(f"c: BBS directories of {' / '.join(map(count, sizes))} mixed-case files, runs of {n1} and {n2} "
         f"tickets, case-folded hits and new names")
    trees, snaps = {}, {}
    for size in sizes:
        tree = Tree(work / f"c-{size}", ["C"], args.binary, general=["ALLOWOVERWRITE Yes"])
        tree.populate("C", size, lambda i: f"Fi{i:05d}.zip")
        trees[size], snaps[size] = tree, Snapshot(tree)
    kinds = {
        "hit": lambda size: (lambda k: f"FI{k * (size // n2):05d}.ZIP"),
        "miss": lambda size: (lambda k: f"NW{k:05d}.ZIP"),
    }
    cpu = {kind: {s: {} for s in sizes} for kind in kinds}
    rss = {kind: 0 for kind in kinds}
    for visit, size in enumerate(sweep(sizes, args.reps_flat)):
        tree = trees[size]
        names_before = len(snaps[size].names["C"])

        def check(n):
            filed(tree, "C", n)
            inbound_empty(tree)

        for kind in by_turns(visit, tuple(kinds)):
            name = kinds[kind](size)
            lay = lambda n: tree.deliveries(0, n, 1024, filename=name)

            def check_kind(n):
                check(n)
                grew = len(os.listdir(tree.files("C"))) - names_before
                if grew != (0 if kind == "hit" else n):
                    raise SystemExit(f"bench: {tree.files('C')} grew by {grew} files in a run of {n} {kind}s")

            m = per_ticket(args, tree, lay, n1, n2, check_kind, snaps[size].restore, cpu[kind][size], turn=visit)
            if size == sizes[-1]:
                rss[kind] = max(rss[kind], m)
    for tree in trees.values():
        shutil.rmtree(tree.root)
    for kind, what in (("hit", "case-folded hits"), ("miss", "new names")):
        curve(t, f"c dir of {count(sizes[-1])} files, {what}", "ticket, dir of",
              [count(s) for s in sizes], [difference(cpu[kind][s], n1, n2) for s in sizes], rss[kind])


def missing_files(t, args, work):
    """d: tickets whose file has not arrived stay, and every run meets them
    again. Two costs: what one good ticket costs among them, and what one
    waiting ticket costs a run."""
    sizes, (g1, g2) = args.d_sizes, args.d_good
    note(f"d: {' / '.join(map(count, sizes))} tickets without their file, runs of {g1} and {g2} good tickets")
    trees, snaps = {}, {}
    for size in (0,) + tuple(sizes):
        tree = Tree(work / f"d-{size}", ["M"], args.binary)
        # Named S..., so they come before the good tickets (T...).
        tree.deliveries(0, size, 0, filename=lambda i: f"M{i:07d}.BIN", prefix="S", arrived=False)
        trees[size], snaps[size] = tree, Snapshot(tree)
    smallest = trees[sizes[0]]
    smallest.deliveries(0, g1, 1024)
    settle()
    said = subprocess.run([smallest.binary], capture_output=True, text=True).stdout
    snaps[sizes[0]].restore()
    missing = sum(1 for line in said.splitlines()
                  if line.startswith("File specified in S") and line.endswith(" does not exist, skipping"))
    if missing != sizes[0]:
        raise SystemExit(f"bench: {missing} tickets reported without their file, {sizes[0]} expected")

    cpu, rss = {s: {} for s in (0,) + tuple(sizes)}, 0
    for visit, size in enumerate(sweep((0,) + tuple(sizes), args.reps_flat)):
        tree = trees[size]

        def check(n):
            filed(tree, "M", n)
            left = os.listdir(tree.inbound)
            if len(left) != size:
                raise SystemExit(f"bench: {len(left)} files in {tree.inbound}, {size} waiting tickets expected")

        m = per_ticket(args, tree, lambda n: tree.deliveries(0, n, 1024), g1, g2, check, snaps[size].restore,
                       cpu[size], turn=visit)
        if size == sizes[-1]:
            rss = max(rss, m)
    for tree in trees.values():
        shutil.rmtree(tree.root)
    w = f"d {count(sizes[-1])} tickets without file"
    labels = [f"{count(s)} waiting" for s in sizes]
    waiting = [(min(cpu[s][g1]) - min(cpu[0][g1])) / s for s in sizes]
    curve(t, w, "waiting ticket, runs with", labels, waiting, rss)
    curve(t, w, "good ticket, runs with", labels, [difference(cpu[s], g1, g2) for s in sizes])
    t.add(w, "  CPU per good ticket, none waiting", f"{difference(cpu[0], g1, g2) * 1e6:.0f} us")
    # The good tickets' share of a run shrinks as the waiting ones grow:
    # the spread of a run's CPU time over its good tickets says how far
    # their figure can be trusted.
    big = cpu[sizes[-1]]
    spread = (max(big[g1]) - min(big[g1])) / (g2 - g1)
    t.add(w, f"  noise: spread of runs at {labels[-1]} / good tickets", f"{spread * 1e6:.0f} us")


def many_directories(t, args, work):
    """e: BBS directories of many files each, tickets for new names dealt
    over more and more of them. Returns the tree, left for the end, so that
    deleting its files does not weigh on the workloads after it."""
    files, area_counts, (n1, n2) = args.e_files, args.e_areas, args.e_tickets
    note(f"e: {area_counts[-1]} BBS directories of {count(files)} files, runs of {n1} and {n2} tickets "
         f"over {' / '.join(map(str, area_counts))} of them")
    areas = [f"E{i:02d}" for i in range(area_counts[-1])]
    tree = Tree(work / "e", areas, args.binary)
    for a in areas:
        tree.populate(a, files, lambda i: f"Ex{i:05d}.zip")
    snap = Snapshot(tree)
    cpu, rss = {k: {} for k in area_counts}, 0
    for visit, k in enumerate(sweep(area_counts, args.reps_flat)):
        served = areas[:k]

        def check(n):
            got = sum(tree.entries(a) for a in served)
            if got != n:
                raise SystemExit(f"bench: {got} entries in {k} listings, {n} expected")
            inbound_empty(tree)

        m = per_ticket(args, tree, lambda n: tree.deliveries(0, n, 1024, areas=served), n1, n2, check,
                       snap.restore, cpu[k], turn=visit)
        if k == area_counts[-1]:
            rss = max(rss, m)
    curve(t, f"e {count(files)} files per dir, new names", "ticket, spread over",
          [f"{k} dir{'s' if k > 1 else ''}" for k in area_counts], [difference(cpu[k], n1, n2) for k in area_counts], rss)
    return tree


def long_descriptions(t, args, work):
    """f: tickets with long descriptions filed one after another into one
    area; then re-deliveries of files already filed, their copy in place."""
    total = args.f_tickets
    block = total // 10
    n1, n2 = block // 10, block
    note(f"f: {total} tickets with 5 LDesc lines into one area, runs of {n1} and {n2} at the start and at "
         f"{count(total - block)} filed; {n1} and {n2} re-deliveries into areas of {count(block)} and {count(total)}")
    tree = Tree(work / "f", ["L"], args.binary)
    payload = os.urandom(1024)
    ldesc = lambda i: [f"LDesc Line {j} of the long description of F{i:07d}.BIN, as a hatch sends it"
                       for j in range(1, 6)]
    lay_from = lambda first: (lambda n: tree.deliveries(first, n, 0, payload=payload, extra=ldesc))

    def check_filed(total_after):
        def check(n):
            filed(tree, "L", total_after(n))
            inbound_empty(tree)
        return check

    def file_all(first, n):
        lay_from(first)(n)
        run(args, tree)
        filed(tree, "L", first + n)
        inbound_empty(tree)

    def new_tickets(first):
        snap = Snapshot(tree)
        cpu = {}
        m = per_ticket(args, tree, lay_from(first), n1, n2, check_filed(lambda n: first + n), snap.restore,
                       cpu, rounds=args.reps_flat)
        return difference(cpu, n1, n2), m

    def redeliveries(filed_count):
        # Every (filed_count / n2)-th filed ticket again, with the very bytes
        # and lines of its first delivery.
        step = filed_count // n2
        snap = Snapshot(tree)

        def lay(n):
            for k in range(n):
                i = k * step
                tree.ticket(f"T{i:07d}", "L", f"F{i:07d}.BIN", ldesc(i))
                (tree.inbound / f"F{i:07d}.BIN").write_bytes(payload)

        def check(n):
            filed(tree, "L", filed_count)
            inbound_empty(tree)
            if len(os.listdir(tree.files("L"))) != filed_count:
                raise SystemExit("bench: a re-delivery changed the BBS directory's files")

        cpu = {}
        m = per_ticket(args, tree, lay, n1, n2, check, snap.restore, cpu, rounds=args.reps_flat)
        return difference(cpu, n1, n2), m

    first, _ = new_tickets(0)
    file_all(0, block)
    again_small, _ = redeliveries(block)
    for start in range(block, total - block, block):
        file_all(start, block)
    last, rss_last = new_tickets(total - block)
    file_all(total - block, block)
    again_large, rss_again = redeliveries(total)
    beside = sorted(p.name for p in tree.data.iterdir() if p.name.startswith("L."))
    ext = tree.data / "L.EXT"
    ext_note = f"{ext.stat().st_size / MiB:.1f} MiB" if ext.exists() else "absent"
    shutil.rmtree(tree.root)

    w = f"f {count(total)} LDesc tickets, one area"
    curve(t, w, "ticket, filed before:", ["0", count(total - block)], [first, last], rss_last)
    t.add(w, f"  L.EXT after {count(total)} (listing files: {', '.join(beside)})", ext_note)
    curve(t, f"f {count(n2)} re-deliveries, copy in place", "ticket, area of",
          [count(block), count(total)], [again_small, again_large], rss_again)


def huge_ticket(t, args, work):
    """g: one ticket grown by repeated Crc lines. CHECKCRC and a [LINKS]
    entry make the program read every ticket line it reads at all; the real
    Crc comes last, so the ticket is filed."""
    sizes = args.g_mib
    note(f"g: one ticket of {' / '.join(f'{s} MiB' for s in sizes)} of Crc lines, CHECKCRC on, a link listed")
    tree = Tree(work / "g", ["H"], args.binary, options=["CHECKCRC Yes"], links=["2:280/464 SECRET"])
    snap = Snapshot(tree)
    payload = os.urandom(1024)
    head = "".join(line + "\r\n" for line in (
        "Area TH", "Origin 2:280/464", "From 2:280/464", "File HUGE.BIN", "Desc One ticket, many Crc lines",
        "Pw SECRET")).encode()
    tail = f"Crc {zlib.crc32(payload):08X}\r\n".encode()
    filler = b"Crc 12345678\r\n" * (MiB // 14)
    rss, cpu = {}, {}
    for mb in sizes:
        rss[mb], cpu[mb] = 0, []
        for _ in range(2):
            with open(tree.inbound / "HUGE.TIC", "wb") as f:
                f.write(head)
                for _ in range(mb):
                    f.write(filler)
                f.write(tail)
            (tree.inbound / "HUGE.BIN").write_bytes(payload)
            _, m, c = run(args, tree)
            filed(tree, "H", 1)
            inbound_empty(tree)
            snap.restore()
            rss[mb] = max(rss[mb], m)
            cpu[mb].append(c)
    shutil.rmtree(tree.root)
    small, large = sizes[0], sizes[-1]
    w = f"g ticket of {large} MiB of Crc lines"
    t.add(w, f"max RSS, ticket of {small} / {large} MiB", f"{mib(rss[small])} / {mib(rss[large])}")
    ratio = rss[large] / rss[small]
    t.add(w, f"  at {large} MiB / at {small} MiB", f"{ratio:.2f}", "<= 1.05", ratio <= 1.05)
    t.add(w, f"  max RSS at {large} MiB", mib(rss[large]), "< 16 MiB", rss[large] < GOAL_RSS_KIB)
    t.add(w, f"  CPU of the run, {small} / {large} MiB", f"{median(cpu[small]):.2f} / {median(cpu[large]):.2f} s")


def sizes_for(args):
    """The data sizes of workloads a-g, smaller with --quick."""
    if args.quick:
        args.a_sizes = (500, 2000, 5000)
        args.b_sizes, args.b_tickets = (1000, 20000, 100000), (50, 300)
        args.c_sizes, args.c_tickets = (1000, 5000, 20000), (50, 500)
        args.d_sizes, args.d_good = (500, 3000), (10, 210)
        args.e_files, args.e_areas, args.e_tickets = 2000, (1, 10, 40), (100, 500)
        args.f_tickets = 2000
        args.g_mib = (1, 25)
        args.reps_flat = 2
    else:
        args.a_sizes = (1000, 10000, 50000)
        args.b_sizes, args.b_tickets = (1000, 100000, 500000), (100, 500)
        args.c_sizes, args.c_tickets = (1000, 10000, 100000), (100, 1000)
        args.d_sizes, args.d_good = (1000, 10000), (10, 410)
        args.e_files, args.e_areas, args.e_tickets = 10000, (1, 10, 40), (200, 1000)
        args.f_tickets = 10000
        args.g_mib = (1, 100)
        args.reps_flat = 3
