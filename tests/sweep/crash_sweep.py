#!/usr/bin/env python3
"""Kills and faults qel-tic at every file-changing system call it makes and
checks that no delivered file is ever lost or filed twice.

    python3 tests/sweep/crash_sweep.py build/qel-tic [--jobs N] [--keep]

A kill point is one call of one syscall name, found by counting what a clean
run really does; the sweep then restarts from a fresh tree for every point,
kills the program there, runs it again cleanly and checks the tree.  Fault
points are the calls that write, sync, rename or unlink inside the BBS or
inbound trees; each gets ENOSPC and EIO in turn (unlinks only EIO).  One
more run copies under a file-size limit smaller than most deliveries.
Exits 1 on any loss or broken invariant, 2 when it cannot run at all.
"""

import argparse
import os
import re
import shutil
import sys
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

sys.dont_write_bytecode = True   # keeps the source folder clean in CI
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_fixture as fx  # noqa: E402

# Calls that can change a file, its name or its lock; only those seen in
# the counting run become kill points.
KILL_CALLS = (
    "open", "openat", "openat2", "creat", "write", "writev", "pwrite64",
    "pwritev", "pwritev2", "sendfile", "copy_file_range", "splice",
    "fsync", "fdatasync", "sync_file_range", "syncfs", "msync",
    "rename", "renameat", "renameat2", "link", "linkat", "unlink",
    "unlinkat", "rmdir", "mkdir", "mkdirat", "truncate", "ftruncate",
    "fallocate", "fchmod", "fchmodat", "fchown", "fchownat", "flock",
    "fcntl", "close",
)
# Calls whose failure the program has to notice and report.
FAULT_CALLS = (
    "write", "writev", "pwrite64", "pwritev", "copy_file_range", "sendfile",
    "fsync", "fdatasync", "rename", "renameat", "renameat2",
    "unlink", "unlinkat",
)
NAMING = {"rename", "renameat", "renameat2", "unlink", "unlinkat"}
# unlink has no ENOSPC; everything else can see both.
ERRNOS = {"unlink": ("EIO",), "unlinkat": ("EIO",)}
DEFAULT_ERRNOS = ("ENOSPC", "EIO")

FAIL_MESSAGES = ("Could not copy ", "Could not create file ", "Could not flush directory ",
                 "Could not update ", "Could not open ", "Could not remove ")
SUCCESS_MESSAGES = ("Moving ", "Finished copying file ",
                    "Finished updating directory entry")
FSIZE_LIMIT = 2048
RUN_TIMEOUT = 60   # guards against a hang only; nothing is timed
MAX_FAIL_LINES = 400


# ---------------------------------------------------------------- scenario

@dataclass
class Expect:
    """What the tree held before any run, for judging every later state."""
    listings: dict            # area tag -> fx.Listing as written
    bbsfiles: dict            # area tag -> {name: bytes} as written
    filed: list               # deliveries that must end up filed
    skipped: list             # deliveries the program must leave alone
    replace_index: dict = field(default_factory=dict)  # (tag, name) -> i


def build_scenario(root, binary, overwrite):
    t = fx.BbsTree(root, binary, allow_overwrite=overwrite)
    t.add_decoy_dir("Archive", "ARCHIVE", "archive")
    day = 757728000
    t.add_area("NODEDIFF", "NODELIST", "nodelist", [
        fx.ListEntry("NODELIST.A05", "Nodelist, day 5", "01/05/94", "Sysop",
                     1, 4, 1, 1, 0, day, 9000),
        fx.ListEntry("NODEDIFF.A05", "Nodediff, day 5", "01/05/94", "Sysop",
                     1, 2, 1, 1, 0, day, 700),
    ], files={"NODELIST.A05": fx.payload("nodelist.a05", 9000)})
    util_files = {"ZIPPER.ZIP": fx.payload("zipper", 2222)}
    if overwrite:
        # With overwriting allowed the old copy is on disk and must be
        # replaced whole; without it the entry is stale and its file gone,
        # which is the only way a replace is allowed.
        util_files["TOOLKIT.ZIP"] = fx.payload("toolkit-old", 4000)
    t.add_area("UTILS", "UTIL", "util", [
        fx.ListEntry("ZIPPER.ZIP", "Zipper 1.0", "03/01/95", "Sysop",
                     2, 9, 1, 1, 0, day + 86400 * 400, 2222),
        fx.ListEntry("TOOLKIT.ZIP", "Toolkit 1.0", "03/02/95", "Sysop",
                     2, 5, 1, 1, 0, day + 86400 * 401, 4000),
        fx.ListEntry("UNARJ.EXE", "Unarj", "03/03/95", "Sysop",
                     2, 1, 1, 1, 0, day + 86400 * 402, 1000),
    ], files=util_files)
    # The first delivery stays under the file-size limit of the fsize case.
    t.deliver("ND0A12.TIC", "NODEDIFF", "NODEDIFF.A12",
              fx.payload("nodediff.a12", 1500), "Nodediff, day 12")
    t.deliver("ND0A19.TIC", "NODEDIFF", "NODEDIFF.A19",
              fx.payload("nodediff.a19", 4100), "Nodediff, day 19")
    t.deliver("TK0002.TIC", "UTILS", "TOOLKIT.ZIP",
              fx.payload("toolkit-new", 5300), "Toolkit 2.0")
    t.deliver("NT0001.TIC", "UTILS", "NEWTOOL.ARJ",
              fx.payload("newtool", 3333), "New tool")
    t.deliver("GP0001.TIC", "GAMES", "GAMEPACK.ZIP",
              fx.payload("gamepack", 2500), "Not an area here")
    t.build()

    exp = Expect(
        listings={tag: fx.read_listing(t.listing_path(tag))
                  for tag in t.areas},
        bbsfiles={tag: dict(a.files) for tag, a in t.areas.items()},
        filed=[d for d in t.deliveries if d.area in t.areas],
        skipped=[d for d in t.deliveries if d.area not in t.areas],
    )
    for d in exp.filed:
        names = exp.listings[d.area].names()
        if d.filename in names:
            exp.replace_index[d.area, d.filename] = names.index(d.filename)
    return t, exp


SCENARIOS = {
    "keep-existing": lambda root, b: build_scenario(root, b, False),
    "overwrite": lambda root, b: build_scenario(root, b, True),
}


# ------------------------------------------------------------------ checks

@dataclass
class Verdict:
    lost: list = field(default_factory=list)     # (filename, message)
    broken: list = field(default_factory=list)
    notes: list = field(default_factory=list)

    def merge(self, other, label):
        self.lost += [(n, f"{label}: {m}") for n, m in other.lost]
        self.broken += [f"{label}: {m}" for m in other.broken]
        self.notes += [f"{label}: {m}" for m in other.notes]


def check_tree(t, exp, final):
    """Judges one state of the tree.

    final=False is any state a crash or fault may leave; final=True is the
    state after a clean run, where every filable ticket must be done.
    """
    v = Verdict()
    listings = {}
    for tag, before in exp.listings.items():
        path = t.listing_path(tag)
        try:
            now = fx.read_listing(path)
        except (OSError, fx.FixtureError) as e:
            v.broken.append(f"listing {tag} unreadable: {e}")
            continue
        listings[tag] = now
        check_listing(tag, before, now, exp, final, v)

    for d in exp.filed:
        check_delivery(t, exp, d, listings.get(d.area), final, v)
    for d in exp.skipped:
        inb = fx.read_file(os.path.join(t.inbound, d.filename))
        if inb is None:
            v.lost.append((d.filename, f"skipped {d.filename} gone from "
                           "inbound"))
        elif inb != d.data:
            v.broken.append(f"skipped {d.filename} altered in inbound")
        tic = fx.read_file(os.path.join(t.inbound, d.ticket))
        if tic != fx.ticket_bytes(d.area, d.filename, d.desc):
            v.broken.append(f"skipped ticket {d.ticket} removed or altered")
        for tag, lst in listings.items():
            if d.filename in lst.names():
                v.broken.append(f"skipped {d.filename} listed in {tag}")

    for tag, area in t.areas.items():
        check_bbsdir(tag, area.bbsdir, exp, final, v)
    for r in t.decoys:
        if os.listdir(r.path):
            v.broken.append(f"files written into the unrelated "
                            f"{r.name} directory")
    if final:
        expected = {d.filename for d in exp.skipped} | \
                   {d.ticket for d in exp.skipped}
        pending = {d.filename for d in exp.filed} | \
                  {d.ticket for d in exp.filed}
        for name in fx.list_files(t.inbound):
            if name not in expected and name not in pending:
                v.notes.append(f"stray file in inbound: {name}")
    return v


def check_listing(tag, before, now, exp, final, v):
    if now.trailing:
        v.broken.append(f"listing {tag} ends in a torn record "
                        f"({now.trailing} bytes)")
    names = now.names()
    dups = sorted({n for n in names if names.count(n) > 1})
    if dups:
        v.broken.append(f"listing {tag} holds {dups} more than once")
    n, count = len(now.entries), now.count
    if final and count != n:
        v.broken.append(f"listing {tag}: header says {count}, {n} entries "
                        "after a clean rerun")
    elif not (count == n or count == n - 1):
        v.broken.append(f"listing {tag}: header says {count}, {n} entries")
    # The program stamps the header with the time of its update; the text
    # and flag fields before that stamp must survive.
    if keep_part(now.raw_records[0]) != keep_part(before.raw_records[0]):
        v.broken.append(f"listing {tag}: header fields before its time "
                        "stamp changed")
    replaced = {i for (area, _), i in exp.replace_index.items()
                if area == tag}
    for i, raw in enumerate(before.raw_records[1:]):
        if i in replaced:
            continue
        if i >= n or now.raw_records[i + 1] != raw:
            v.broken.append(f"listing {tag}: old entry "
                            f"{before.entries[i].filename} changed or gone")
    ours = {d.filename for d in exp.filed if d.area == tag}
    for e in now.entries[len(before.entries):]:
        if e.filename not in ours:
            v.broken.append(f"listing {tag}: unexpected entry "
                            f"{e.filename!r}")


def keep_part(raw):
    return raw[:136]


def check_delivery(t, exp, d, lst, final, v):
    bbsdir = t.areas[d.area].bbsdir
    inb = fx.read_file(os.path.join(t.inbound, d.filename))
    tic = os.path.exists(os.path.join(t.inbound, d.ticket))
    placed = fx.read_file(bbsdir + d.filename)
    placed_ok = placed == d.data
    name = d.filename
    if inb != d.data and not placed_ok:
        v.lost.append((name, f"{name}: not in inbound and not filed "
                             "intact"))
        return
    if inb is not None and inb != d.data:
        v.broken.append(f"{name}: inbound copy altered")
    if lst is None:
        return
    idx = [i for i, e in enumerate(lst.entries) if e.filename == name]
    old_index = exp.replace_index.get((d.area, name))
    if old_index is not None:
        before = exp.listings[d.area].raw_records[old_index + 1]
        untouched = len(idx) == 1 and \
            lst.raw_records[old_index + 1] == before
        if idx and idx != [old_index]:
            v.broken.append(f"{name}: replaced entry moved from "
                            f"{old_index} to {idx}")
    else:
        untouched = not idx
        for i in idx:
            if lst.entries[i].upby != fx.PROGRAM_UPLOADER:
                v.broken.append(f"{name}: new entry uploaded by "
                                f"{lst.entries[i].upby!r}")
    listed_counted = len(idx) == 1 and idx[0] < lst.count
    if not placed_ok and not untouched:
        # The listing may only name the file once the copy stands.
        v.broken.append(f"{name}: listing updated but the file is not "
                        f"in the {d.area} directory")
    if inb is None or not tic:
        # The inbound file goes only after the entry is counted, and the
        # ticket only after the inbound file.
        if not (placed_ok and listed_counted):
            v.broken.append(f"{name}: inbound file or ticket removed before "
                            "it was filed and counted")
    if not tic and inb is not None:
        v.broken.append(f"{name}: ticket removed, file left in inbound")
    if final:
        if tic and inb is not None:
            v.broken.append(f"{name}: ticket {d.ticket} not completed "
                            "by a clean rerun")
        elif tic:
            # A run cut off between the two deletions leaves the ticket of a
            # filed file; its later runs report it and a sysop removes it.
            v.notes.append(f"ticket of a filed file left behind by a cut "
                           f"between the deletions")
        if not (placed_ok and listed_counted):
            v.broken.append(f"{name}: not filed exactly once after a clean "
                            "rerun")


def check_bbsdir(tag, path, exp, final, v):
    before = exp.bbsfiles[tag]
    ours = {d.filename: d.data for d in exp.filed if d.area == tag}
    for name in fx.list_files(path):
        data = fx.read_file(path + name)
        if name.startswith("."):
            if final:
                v.notes.append(f"temp file left behind in the {tag} "
                               "directory")
            continue
        allowed = [x for x in (ours.get(name), before.get(name))
                   if x is not None]
        if not allowed:
            v.broken.append(f"unexpected file {name} in the {tag} directory")
        elif data not in allowed:
            v.broken.append(f"{tag}/{name} holds bytes that were never "
                            f"delivered ({len(data)} bytes)")
        elif final and name in ours and data != ours[name]:
            v.broken.append(f"{tag}/{name} still holds the old bytes")
    for name in before:
        if name not in ours and not os.path.exists(path + name):
            v.lost.append((name, f"pre-existing {tag}/{name} removed"))


def snapshot(t):
    out = {}
    for top in (t.data, t.files, t.inbound):
        for dirpath, _, names in os.walk(top):
            for n in names:
                p = os.path.join(dirpath, n)
                out[p] = fx.read_file(p)
    return out


def messages(output, prefixes):
    return [line for line in output.splitlines()
            if any(p in line for p in prefixes)]


# ------------------------------------------------------------------ running

class Sweep:
    def __init__(self, binary, jobs, keep):
        self.binary = binary
        self.jobs = jobs
        self.keep = keep
        self.kept = []
        self.failures = []     # (point, message)
        self.notes = []
        self.lost = set()      # (point, filename)
        self.broken = 0
        self.failing_points = set()
        self.kills_tried = 0
        self.kills_fired = 0
        self.fsize_runs = 0
        self.kill_counts = {}

    def fresh(self, scenario):
        root = fx.make_root("qts")
        t, exp = SCENARIOS[scenario](root, self.binary)
        return t, exp

    def fail(self, point, message):
        self.failures.append((point, message))
        self.broken += 1
        self.failing_points.add(point)

    def finish(self, t, point, v):
        for name, m in v.lost:
            self.lost.add((point, name))
            self.failures.append((point, "LOST " + m))
        for m in v.broken:
            self.failures.append((point, m))
        self.broken += len(v.broken)
        if v.lost or v.broken:
            self.failing_points.add(point)
        self.notes += [(point, m) for m in v.notes]
        if (v.lost or v.broken) and self.keep and len(self.kept) < 5:
            self.kept.append((point, t.root))
        else:
            shutil.rmtree(t.root, ignore_errors=True)

    def rerun_and_check(self, t, exp, v):
        rc, out = t.run(timeout=RUN_TIMEOUT)
        if rc != 0:
            v.broken.append(f"clean rerun exited with {rc}: {tail(out)}")
        v.merge(check_tree(t, exp, final=True), "after rerun")

    # -- baseline

    def baseline(self, scenario):
        t, exp = self.fresh(scenario)
        point = f"{scenario} baseline"
        v = Verdict()
        rc, out = t.run(timeout=RUN_TIMEOUT)
        if rc != 0:
            v.broken.append(f"clean run exited with {rc}: {tail(out)}")
        v.merge(check_tree(t, exp, final=True), "clean run")
        for p in SUCCESS_MESSAGES:
            got = len(messages(out, (p,)))
            if got != len(exp.filed):
                v.broken.append(f"{got} lines with {p.strip()!r}, expected "
                                f"{len(exp.filed)}")
        if len(messages(out, ("Processing ",))) < len(exp.filed):
            v.broken.append("fewer 'Processing' lines than tickets")
        before = snapshot(t)
        rc, out2 = t.run(timeout=RUN_TIMEOUT)
        if rc != 0 or snapshot(t) != before:
            v.broken.append(f"a second clean run changed the tree "
                            f"(exit {rc}): {tail(out2)}")
        ok = not (v.lost or v.broken)
        if not ok:
            print(f"--- {point} output:\n{out}")
        self.finish(t, point, v)
        return ok

    # -- kill sweep

    def count_calls(self, scenario):
        t, _ = self.fresh(scenario)
        summary = os.path.join(t.root, "count.txt")
        rc, out = t.run(["strace", "-f", "-c", "-o", summary])
        counts = parse_summary(fx.read_file(summary).decode())
        shutil.rmtree(t.root, ignore_errors=True)
        if rc != 0:
            self.fail(f"{scenario} count", f"clean run under strace exited "
                      f"with {rc}")
        return {n: c for n, c in counts.items() if n in KILL_CALLS}

    def kill_point(self, scenario, name, n):
        t, exp = self.fresh(scenario)
        point = f"{scenario} kill {name}#{n}"
        rc, out = t.run(["strace", "-f", "-qq", "-o", os.devnull,
                         "-e", f"trace={name}",
                         "-e", f"inject={name}:signal=SIGKILL:when={n}"],
                        timeout=RUN_TIMEOUT)
        fired = rc in (-9, 137)
        v = Verdict()
        if rc is None:
            v.broken.append("hung")
        v.merge(check_tree(t, exp, final=False), "after kill")
        self.rerun_and_check(t, exp, v)
        return t, point, v, fired

    # -- fault sweep

    def fault_candidates(self, scenario):
        t, _ = self.fresh(scenario)
        trace = os.path.join(t.root, "trace.txt")
        wanted = ",".join("?" + c for c in FAULT_CALLS)
        t.run(["strace", "-f", "-qq", "-y", "-o", trace,
               "-e", f"trace={wanted}"])
        text = fx.read_file(trace).decode("latin-1")
        trees = (t.data, t.files + "/", t.inbound + "/")
        picked, seen = [], {}
        for name, args in parse_trace(text):
            seen[name] = seen.get(name, 0) + 1
            hit = touches(name, args, trees)
            # A call that fails anyway (a stale-temp cleanup meeting
            # ENOENT) proves nothing when made to fail differently.
            if hit and not re.search(r"\) += -1 ", args):
                picked.append((name, seen[name], hit.replace(t.root, "")))
        shutil.rmtree(t.root, ignore_errors=True)
        return picked

    def fault_point(self, scenario, name, n, errno, where):
        t, exp = self.fresh(scenario)
        point = f"{scenario} {errno} {name}#{n} [{where}]"
        rc, out = t.run(["strace", "-f", "-qq", "-o", os.devnull,
                         "-e", f"trace={name}",
                         "-e", f"inject={name}:error={errno}:when={n}"],
                        timeout=RUN_TIMEOUT)
        v = Verdict()
        if rc is None or rc < 0 or rc > 128:
            v.broken.append(f"run under the fault ended with {rc}")
        if not messages(out, FAIL_MESSAGES):
            v.broken.append(f"no failure message printed: {tail(out)}")
        v.merge(check_tree(t, exp, final=False), "after fault")
        self.rerun_and_check(t, exp, v)
        return t, point, v, None

    # -- file-size limit

    def fsize_case(self, scenario):
        t, exp = self.fresh(scenario)
        point = f"{scenario} fsize={FSIZE_LIMIT}"
        v = Verdict()
        rc, out = t.run(["prlimit", f"--fsize={FSIZE_LIMIT}"],
                        timeout=RUN_TIMEOUT)
        if rc is None or rc < 0 or rc > 128:
            v.broken.append(f"run under the limit ended with {rc} "
                            "(a write past the limit must fail, not kill)")
        big = [d for d in exp.filed if len(d.data) > FSIZE_LIMIT]
        failed = messages(out, ("Could not copy ",))
        for d in big:
            if not any(d.filename in line and "skipping" in line
                       for line in failed):
                v.broken.append(f"no 'Could not copy {d.filename} ... "
                                f"skipping' line: {tail(out)}")
            if not (os.path.exists(os.path.join(t.inbound, d.ticket)) and
                    os.path.exists(os.path.join(t.inbound, d.filename))):
                v.broken.append(f"{d.filename}: ticket or file gone after "
                                "its copy failed")
        for area in t.areas.values():
            for name in fx.list_files(area.bbsdir):
                if name.startswith("."):
                    v.broken.append(f"temp file {name} left in the "
                                    f"{area.tag} directory after the copy "
                                    "failed")
        v.merge(check_tree(t, exp, final=False), "under the limit")
        self.rerun_and_check(t, exp, v)
        self.fsize_runs += 1
        self.finish(t, point, v)

    # -- driver

    def run_all(self, points):
        with ThreadPoolExecutor(self.jobs) as pool:
            for t, point, v, fired in pool.map(lambda f: f(), points):
                if fired is not None:
                    self.kills_fired += fired
                self.finish(t, point, v)


def parse_summary(text):
    counts = {}
    for line in text.splitlines():
        parts = line.split()
        # % time, seconds, usecs/call, calls, [errors,] syscall
        if len(parts) in (5, 6) and parts[3].isdigit() and \
                re.fullmatch(r"\w+", parts[-1]) and parts[-1] != "total":
            counts[parts[-1]] = int(parts[3])
    return counts


TRACE_LINE = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)$")


def parse_trace(text):
    for line in text.splitlines():
        if "resumed>" in line or line.startswith(("+++", "---")):
            continue
        m = TRACE_LINE.match(line)
        if m:
            yield m.group(1), m.group(2)


def touches(name, args, trees):
    """Returns the path by which a traced call reaches into the trees."""
    fds = re.findall(r"\d+<([^>]*)>", args)
    strings = re.findall(r'"((?:[^"\\]|\\.)*)"', args)
    if name not in NAMING:
        strings = []          # written data, not a path
    for p in fds + strings:
        if any(p.startswith(tree) or p + "/" == tree for tree in trees):
            return p
    # A relative name means the program changed directory first; only
    # renames and unlinks of its own files take one.
    for p in strings:
        if not p.startswith("/"):
            return p
    return None


def tail(out, n=300):
    out = out.strip().replace("\n", " | ")
    return out[-n:] if out else "(no output)"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("binary")
    ap.add_argument("--jobs", type=int,
                    default=max(2, min(8, os.cpu_count() or 2)))
    ap.add_argument("--keep", action="store_true",
                    help="keep the trees of the first failing points")
    ap.add_argument("--scenario", choices=sorted(SCENARIOS), action="append")
    args = ap.parse_args()

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        print(f"no executable at {binary}", file=sys.stderr)
        return 2
    for tool in ("strace", "prlimit"):
        if not shutil.which(tool):
            print(f"{tool} is needed", file=sys.stderr)
            return 2

    sweep = Sweep(binary, args.jobs, args.keep)
    scenarios = args.scenario or sorted(SCENARIOS)
    fault_total = 0
    for sc in scenarios:
        if not sweep.baseline(sc):
            sweep.fail(f"{sc} baseline", "a clean run does not file the "
                       "scenario, so no crash point can be judged")
            continue
        counts = sweep.count_calls(sc)
        sweep.kill_counts[sc] = counts
        kills = [(lambda sc=sc, name=name, n=n: sweep.kill_point(sc, name, n))
                 for name, c in sorted(counts.items())
                 for n in range(1, c + 1)]
        if not kills:
            sweep.fail(f"{sc} count", "no file-changing call found to kill at")
        sweep.kills_tried += len(kills)
        cands = sweep.fault_candidates(sc)
        if not cands:
            sweep.fail(f"{sc} faults", "no write, sync or rename in the trees")
        faults = [(lambda sc=sc, c=c, e=e:
                   sweep.fault_point(sc, c[0], c[1], e, c[2]))
                  for c in cands for e in ERRNOS.get(c[0], DEFAULT_ERRNOS)]
        fault_total += len(faults)
        sweep.run_all(kills + faults)
        sweep.fsize_case(sc)

    for sc, counts in sweep.kill_counts.items():
        per = ", ".join(f"{n} {c}" for n, c in sorted(counts.items()))
        print(f"{sc}: calls per name: {per}")
    print(f"kill points tried: {sweep.kills_tried} "
          f"(kill delivered at {sweep.kills_fired})")
    print(f"faults injected: {fault_total + sweep.fsize_runs} "
          f"({fault_total} ENOSPC/EIO, {sweep.fsize_runs} file-size limit)")
    print(f"files lost: {len(sweep.lost)}")
    print(f"invariant failures: {sweep.broken} "
          f"(at {len(sweep.failing_points)} points)")
    notes = {}
    for point, m in sweep.notes:
        notes.setdefault(m.split(": ", 1)[-1], []).append(point)
    for m, points in sorted(notes.items()):
        print(f"note: {m} ({len(points)}x, e.g. {points[0]})")
    shown = sorted(sweep.failures)
    for point, m in shown[:MAX_FAIL_LINES]:
        print(f"FAIL {point}: {m}")
    if len(shown) > MAX_FAIL_LINES:
        print(f"... {len(shown) - MAX_FAIL_LINES} more failure lines")
    for point, root in sweep.kept:
        print(f"kept tree of {point}: {root}")
    return 1 if sweep.failures else 0


if __name__ == "__main__":
    sys.exit(main())
