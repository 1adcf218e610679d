"""Workload 5: what grouping the tickets of a listing buys, and what a run
of many tickets costs beside its flushes: system calls and flushes per
filed ticket (counted with strace, so they carry over to any disk), peak
memory over many areas and over a long backlog, and a re-sent area whose
long descriptions all changed against the same re-send unchanged."""
import os
import re
import shutil
import subprocess

from layout import Snapshot, Tree
from measure import settle, timed
from report import filed, note

GOAL_RSS_KIB = 16 * 1024


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def strace_counts(cmd, summary):
    """Runs cmd under strace -c -f; returns {syscall: calls}."""
    p = subprocess.run(["strace", "-f", "-c", "-o", str(summary), *map(str, cmd)],
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"bench: {cmd[0]} under strace ended with {p.returncode}\n{p.stderr}")
    counts = {}
    for line in summary.read_text().splitlines():
        parts = line.split()
        if len(parts) in (5, 6) and parts[3].isdigit() and re.fullmatch(r"\w+", parts[-1]) \
                and parts[-1] != "total":
            counts[parts[-1]] = int(parts[3])
    return counts


def flushes(counts):
    return counts.get("fsync", 0) + counts.get("fdatasync", 0)


def command(args, who, tree, deliveries):
    if who == "qel-tic":
        return [tree.binary]
    manifest = tree.root / "manifest"
    tree.manifest(deliveries, manifest)
    return [args.baseline, "group" if who == "baseline-group" else "file", manifest]


def counted_run(args, work, who, n, areas):
    tree = Tree(work / "counted", areas, args.binary)
    cmd = command(args, who, tree, tree.deliveries(0, n, 1024))
    counts = strace_counts(cmd, work / "counted.summary")
    for a in areas:
        filed(tree, a, n // len(areas))
    shutil.rmtree(tree.root)
    return counts


def system_calls(t, args, work):
    areas = [f"A{i:02d}" for i in range(10)]
    note("5: flushes with ten tickets a listing (100 over 10 areas); system calls of 1,100 less 100 tickets")
    w = "5 calls per filed ticket"
    for who in ("qel-tic", "baseline", "baseline-group"):
        c = counted_run(args, work, who, 100, areas)
        t.add(w, f"flushes, groups of ten, {who}", f"{flushes(c) / 100:.2f}",
              "-" if who != "qel-tic" else "-")
    small = counted_run(args, work, "qel-tic", 100, areas)
    large = counted_run(args, work, "qel-tic", 1100, areas)
    per = (sum(large.values()) - sum(small.values())) / 1000
    t.add(w, "system calls, qel-tic (1,100 - 100) / 1,000", f"{per:.1f}", "<= 30", per <= 30)
    top = sorted(((large.get(k, 0) - small.get(k, 0)) / 1000, k) for k in large)[::-1][:6]
    t.add(w, "  the most frequent", ", ".join(f"{k} {v:.1f}" for v, k in top))
    for who in ("baseline", "baseline-group"):
        s = counted_run(args, work, who, 100, areas)
        b = counted_run(args, work, who, 1100, areas)
        t.add(w, f"  system calls, {who}", f"{(sum(b.values()) - sum(s.values())) / 1000:.1f}")


def peak_memory(t, args, work):
    areas_n, files_n, backlog = (200, 1000, 3500) if not args.quick else (50, 1000, 1000)
    note(f"5: peak RSS after {areas_n} areas of {files_n} entries each, and for a backlog of {backlog} tickets")
    areas = [f"M{i:03d}" for i in range(areas_n)]
    tree = Tree(work / "areas", areas, args.binary)
    for a in areas:
        tree.reset_listing(a, files_n)
    tree.deliveries(0, areas_n, 1024)
    settle()
    _, rss, _ = timed(args.launch, [tree.binary])
    for a in areas:
        filed(tree, a, files_n + 1)
    shutil.rmtree(tree.root)
    t.add("5 memory", f"max RSS, {areas_n} areas of {files_n} entries", mib(rss), "< 16 MiB",
          rss < GOAL_RSS_KIB)
    ten = [f"B{i:02d}" for i in range(10)]
    tree = Tree(work / "backlog", ten, args.binary)
    tree.deliveries(0, backlog, 1024,
                    extra=lambda i: [f"LDesc Line {j} of the description of F{i:07d}.BIN" for j in range(3)])
    settle()
    _, rss, _ = timed(args.launch, [tree.binary])
    for a in ten:
        filed(tree, a, backlog // 10)
    shutil.rmtree(tree.root)
    t.add("5 memory", f"max RSS, backlog of {backlog} tickets", mib(rss), "< 16 MiB", rss < GOAL_RSS_KIB)


def changed_texts(t, args, work):
    n = 2000 if args.quick else 20000
    note(f"5: an area of {n} described files re-sent, its texts unchanged and all changed, twice each")
    tree = Tree(work / "resend", ["R"], args.binary, general=["ALLOWOVERWRITE Yes"])
    payload = os.urandom(1024)
    text = lambda i, v: [f"LDesc {v} line {j} of the description of F{i:07d}.BIN, as a hatch sends it"
                         for j in range(3)]

    def lay(version):
        for i in range(n):
            tree.ticket(f"T{i:07d}", "R", f"F{i:07d}.BIN", text(i, version))
            (tree.inbound / f"F{i:07d}.BIN").write_bytes(payload)

    lay("First")
    settle()
    timed(args.launch, [tree.binary])
    filed(tree, "R", n)
    snap = Snapshot(tree)
    took = {"unchanged": [], "changed": []}
    for r in range(2):
        for kind in (("unchanged", "changed") if r % 2 == 0 else ("changed", "unchanged")):
            lay("First" if kind == "unchanged" else "Second")
            settle()
            took[kind].append(timed(args.launch, [tree.binary])[0])
            filed(tree, "R", n)
            if os.listdir(tree.inbound):
                raise SystemExit("bench: a re-send left tickets waiting")
            snap.restore()
    same, changed = min(took["unchanged"]), min(took["changed"])
    ext = (tree.data / "R.EXT").stat().st_size
    shutil.rmtree(tree.root)
    w = f"5 re-send of {n} described"
    t.add(w, "wall, texts changed / unchanged", f"{changed / same:.2f} ({changed:.1f}s / {same:.1f}s)",
          "<= 1.5", changed / same <= 1.5)
    t.add(w, "  R.EXT", f"{ext / (1 << 20):.1f} MiB")
