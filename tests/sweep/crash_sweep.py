#!/usr/bin/env python3
"""Kills and faults qel-tic at every file-changing system call it makes and
checks that no delivered file is ever lost or filed twice, and that no
listing entry ever points at extended-description text that is not its own.
The runs are grouped as every run is: several tickets into each of several
listings, committed together, with a refused ticket in the middle of one
group, and each fault point failing one ticket's copy or a group's write.

    python3 tests/sweep/crash_sweep.py build/qel-tic [--jobs N] [--keep]

A kill point is one call of one syscall name, found by counting what a clean
run really does; the sweep then restarts from a fresh tree for every point,
kills the program there, runs it again cleanly and checks the tree.  Fault
points are the calls that write, sync, rename or unlink inside the BBS or
inbound trees; each gets ENOSPC and EIO in turn (unlinks only EIO).  One
more run copies under a file-size limit smaller than most deliveries, and
interrupted_append.py adds two appends cut off half done and then followed
by another delivery to the same listing (one needs root to mount a tmpfs
and is skipped, saying so, where it cannot).  replaces_crash.py kills a
delivery that retires two entries at every call it makes, and judges the
rerun and one more delivery into that listing; outside_writes.py kills
that delivery, and one that retires a single entry, at every such call
again and, before the rerun, has another program write the listing as BBS
software does (an append, with or without the header's time moved, the
BBS's own upload at the top, the whole listing saved anew, an entry the
ticket does not retire deleted with its file, a download counted in place
on a kept entry or on a retired one still counted, or nothing); and
baddir_moves.py kills runs that move refused deliveries to BADDIR, beside
the inbound and on a tmpfs. The judge's own self-test runs first.
Exits 1 on any loss or broken invariant, 2 when it cannot run at all.
"""

import argparse
import os
import re
import shutil
import sys
import types
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True   # keeps the source folder clean in CI
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import baddir_moves  # noqa: E402
import bbs_fixture as fx  # noqa: E402
import interrupted_append  # noqa: E402
import outside_writes  # noqa: E402
import replaces_crash  # noqa: E402
import invariants_test  # noqa: E402
from invariants import Verdict, check_tree, expect_of  # noqa: E402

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

# LDesc lines that test every cleaning rule: leading blanks kept, a tab
# made a blank, other control characters dropped, trailing blanks gone, a
# line cut to 78, bytes past 0x7F kept, empty lines at the end dropped, and
# only the first 20 lines read.
LONG_LDESC = ("Nodediff for day 19.", "", "  Indented\tby a tab.   ",
              "Bell\x07 and escape\x1b dropped.", "x" * 90,
              "Caf\xe9 \x80\xff", *(f"Line {i}" for i in range(7, 21)),
              "Line 21, never read", "")


def build_scenario(root, binary, overwrite):
    t = fx.BbsTree(root, binary, allow_overwrite=overwrite)
    t.add_decoy_dir("Archive", "ARCHIVE", "archive")
    day = 757728000
    described = fx.MASK_EXTENDED
    # No .EXT yet: the first text creates it, spelled as the listing, which
    # is in lower case here.
    t.add_area("NODEDIFF", "NODELIST", "nodelist", [
        fx.ListEntry("NODELIST.A05", "Nodelist, day 5", "01/05/94", "Sysop",
                     1, 4, 1, 1, 0, day, 9000),
        fx.ListEntry("NODEDIFF.A05", "Nodediff, day 5", "01/05/94", "Sysop",
                     1, 2, 1, 1, 0, day, 700),
    ], files={"NODELIST.A05": fx.payload("nodelist.a05", 9000)},
        listing_name="nodelist.dir")
    util_files = {"ZIPPER.ZIP": fx.payload("zipper", 2222)}
    if overwrite:
        # With overwriting allowed the old copy is on disk and must be
        # replaced whole; without it the entry is stale and its file gone,
        # which is the only way a replace is allowed.
        util_files["TOOLKIT.ZIP"] = fx.payload("toolkit-old", 4000)
    # The texts the BBS wrote, in both name forms, one with bytes behind
    # its name's NUL, one of a file no longer listed, and an append the BBS
    # never finished at the end: what a rewrite must carry over byte for
    # byte, and what an append cuts off. It is spelled otherwise than its
    # listing, so the first update renames it.
    util_ext = b"".join([
        fx.ext_record_bytes("ZIPPER.ZIP", "Zipper packs files.\r\n"
                            "Version 1.0", fx.config_junk),
        fx.ext_record_bytes("TOOLKIT.ZIP", "Toolkit 1.0.\r\nOld tools."),
        fx.ext_record_bytes("GONE    .ZIP", "A file long gone.\r\n\x80\xff"),
        fx.ext_record_bytes("UNARJ   .EXE", "Unpacks ARJ archives."),
        fx.ext_record_bytes("EMPTY   .TXT", ""),
        fx.ext_record_bytes("HALF    .ZIP", "Half written")[:20],
    ])
    t.add_area("UTILS", "UTIL", "util", [
        fx.ListEntry("ZIPPER.ZIP", "Zipper 1.0", "03/01/95", "Sysop",
                     2, 9, 1, 1, described, day + 86400 * 400, 2222),
        fx.ListEntry("TOOLKIT.ZIP", "Toolkit 1.0", "03/02/95", "Sysop",
                     2, 5, 1, 1, described, day + 86400 * 401, 4000),
        fx.ListEntry("UNARJ.EXE", "Unarj", "03/03/95", "Sysop",
                     2, 1, 1, 1, described, day + 86400 * 402, 1000),
    ], files=util_files, ext=util_ext, ext_name="util.ext")
    t.add_area("WEEKLY", "WEEKLY", "weekly", [
        fx.ListEntry("WEEKLY.ZIP", "Weekly, old", "03/04/95", "Sysop",
                     2, 3, 1, 1, 0, day + 86400 * 403, 700),
    ])
    # NODEDIFF.A12 and UNARJ.EXE stay under the file-size limit of the
    # fsize case, so its run files something and writes both .EXT files.
    t.deliver("ND0A12.TIC", "NODEDIFF", "NODEDIFF.A12",
              fx.payload("nodediff.a12", 1500), "Nodediff, day 12",
              ["Nodediff for day 12.", "Apply to day 5.", "", "  "])
    t.deliver("ND0A19.TIC", "NODEDIFF", "NODEDIFF.A19",
              fx.payload("nodediff.a19", 4100), "Nodediff, day 19",
              LONG_LDESC)
    # The one ticket of its listing replaces an entry (its file is not in
    # place, so both scenarios replace it): a run cut off between that entry
    # and the header leaves the header's time for the rerun to complete,
    # with no other ticket of the listing to move it up.
    t.deliver("WK0002.TIC", "WEEKLY", "WEEKLY.ZIP",
              fx.payload("weekly-new", 800), "Weekly, new",
              ["The weekly list, delivered again."])
    # A described file replaced with new text, and one replaced by a ticket
    # without LDesc, whose text has to go.
    t.deliver("TK0002.TIC", "UTILS", "TOOLKIT.ZIP",
              fx.payload("toolkit-new", 5300), "Toolkit 2.0",
              ["Toolkit 2.0.", "  New tools, new text."])
    t.deliver("UN0002.TIC", "UTILS", "UNARJ.EXE",
              fx.payload("unarj-new", 1200), "Unarj 2")
    t.deliver("NT0001.TIC", "UTILS", "NEWTOOL.ARJ",
              fx.payload("newtool", 3333), "New tool",
              ["A new tool."])
    t.deliver("GP0001.TIC", "GAMES", "GAMEPACK.ZIP",
              fx.payload("gamepack", 2500), "Not an area here",
              ["Never filed."])
    # A run commits the tickets of each listing together: WEEKLY's two come
    # on either side of UTILS's three, and a refused ticket stands in the
    # middle of UTILS's group.
    t.deliver("NE0001.TIC", "WEEKLY", "NEWS.TXT",
              fx.payload("news", 1300), "News of the week",
              ["What happened this week."])
    t.deliver("NU0001.TIC", "GAMES", "NUGAME.ZIP",
              fx.payload("nugame", 900), "Not an area here either")
    t.build()
    return t, expect_of(t)


# BADDIR beside the inbound, and on a file system of its own.
BADDIR_CASES = {"baddir": False, "baddir-across": True}

SCENARIOS = {
    "keep-existing": lambda root, b: build_scenario(root, b, False),
    "overwrite": lambda root, b: build_scenario(root, b, True),
}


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
        self.skipped = []      # (case, why)
        self.replaces_faults = 0
        self.outside_total = 0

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

    def fault_candidates(self, scenario, tree=None):
        t = tree if tree is not None else self.fresh(scenario)[0]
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
        trace = os.path.join(t.root, "fault-trace.txt")
        rc, out = t.run(["strace", "-f", "-qq", "-o", trace,
                         "-e", f"trace={name}",
                         "-e", f"inject={name}:error={errno}:when={n}"],
                        timeout=RUN_TIMEOUT)
        v = Verdict()
        if rc is None or rc < 0 or rc > 128:
            v.broken.append(f"run under the fault ended with {rc}")
        # The candidates come from one traced run; a run that takes another
        # path (a clock second turning over between two writes) may never
        # make the Nth call. Such a point proves nothing about failure lines,
        # though the tree it leaves is judged all the same.
        injected = "INJECTED" in fx.read_file(trace).decode("latin-1") \
            if os.path.exists(trace) else True
        if not injected:
            v.notes.append("the fault's call was not made in this run")
        elif not messages(out, FAIL_MESSAGES):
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

    # -- interrupted appends followed by another delivery

    def listing_case(self, name):
        root = fx.make_root("qts")
        point, v, skipped = interrupted_append.CASES[name](root, self.binary)
        if skipped:
            self.skipped.append((name, skipped))
        # finish() wants something with the tree's root.
        return types.SimpleNamespace(root=root), point, v, None

    # -- a retirement killed at every call

    def replaces_case(self, call, fault=None):
        root = fx.make_root("qts")
        return replaces_crash.run_point(root, self.binary, call, fault)

    def replaces_points(self):
        rc, counts = replaces_crash.count_calls(fx.make_root("qts"), self.binary,
                                                KILL_CALLS, parse_summary)
        if rc != 0 or not counts:
            self.fail("replaces count", f"clean run under strace exited "
                      f"with {rc}")
        self.kill_counts["replaces"] = counts
        calls = [(n, i) for n, c in sorted(counts.items())
                 for i in range(1, c + 1)]
        self.kills_tried += len(calls)
        tree = replaces_crash.build(fx.make_root("qts"), self.binary)[0]
        faults = [(name, n, e) for name, n, _ in
                  self.fault_candidates("replaces", tree)
                  for e in ERRNOS.get(name, DEFAULT_ERRNOS)]
        self.replaces_faults = len(faults)
        return [(lambda c=c: self.replaces_case(c)) for c in [None] + calls] + \
            [(lambda f=f: self.replaces_case((f[0], f[1]), f[2]))
             for f in faults]

    # -- the same retirement killed, then its listing written by another
    #    program before the rerun

    def outside_points(self):
        out = []
        for name, shape in outside_writes.SHAPES.items():
            rc, counts = replaces_crash.count_calls(
                fx.make_root("qts"), self.binary, KILL_CALLS, parse_summary,
                order=shape.order, replaces=shape.replaces)
            if rc != 0 or not counts:
                self.fail(f"outside-writes {name} count", f"clean run under "
                          f"strace exited with {rc}")
            self.kill_counts[f"outside-writes, {name}"] = counts
            points = outside_writes.points(counts)
            self.kills_tried += sum(1 for call, _ in points if call)
            self.outside_total += len(points)
            out += [(lambda n=name, c=c, w=w: outside_writes.run_point(
                        fx.make_root("qts"), self.binary, n, c, w))
                    for c, w in points]
        return out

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
    ap.add_argument("--scenario", action="append", choices=sorted(
        SCENARIOS) + sorted(interrupted_append.CASES) +
        ["replaces", "outside-writes"] + sorted(BADDIR_CASES))
    args = ap.parse_args()

    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        print(f"no executable at {binary}", file=sys.stderr)
        return 2
    for tool in ("strace", "prlimit"):
        if not shutil.which(tool):
            print(f"{tool} is needed", file=sys.stderr)
            return 2

    # The verdicts below are only as good as the judge that gives them.
    if invariants_test.main() != 0:
        return 1
    chosen = args.scenario or sorted(SCENARIOS) + \
        sorted(interrupted_append.CASES) + ["replaces", "outside-writes"] + \
        sorted(BADDIR_CASES)
    if "outside-writes" in chosen and outside_writes.self_test(binary) != 0:
        return 1
    sweep = Sweep(binary, args.jobs, args.keep)
    scenarios = [sc for sc in chosen if sc in SCENARIOS]
    # Queued ahead of the first kill sweep, so they run beside it.
    cases = [(lambda c=c: sweep.listing_case(c))
             for c in chosen if c in interrupted_append.CASES]
    if "replaces" in chosen:
        cases += sweep.replaces_points()
    if "outside-writes" in chosen:
        cases += sweep.outside_points()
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
        sweep.run_all(cases + kills + faults)
        cases = []
        sweep.fsize_case(sc)
    sweep.run_all(cases)
    baddir_points = 0
    for case in (c for c in chosen if c in BADDIR_CASES):
        with ThreadPoolExecutor(sweep.jobs) as pool:
            tried, fired, results, why = baddir_moves.sweep(
                binary, BADDIR_CASES[case], sweep.jobs, pool.map)
        if why:
            sweep.skipped.append((case, why))
        baddir_points += tried
        sweep.kills_tried += tried
        sweep.kills_fired += fired
        for point, v in results:
            sweep.finish(types.SimpleNamespace(root=os.devnull + ".none"),
                         point, v)

    for sc, counts in sweep.kill_counts.items():
        per = ", ".join(f"{n} {c}" for n, c in sorted(counts.items()))
        print(f"{sc}: calls per name: {per}")
    print(f"kill points tried: {sweep.kills_tried} "
          f"(kill delivered at {sweep.kills_fired})")
    fault_total += sweep.replaces_faults
    print(f"faults injected: {fault_total + sweep.fsize_runs} "
          f"({fault_total} ENOSPC/EIO, {sweep.fsize_runs} file-size limit)")
    ran = [c for c in chosen if c in interrupted_append.CASES and
           c not in dict(sweep.skipped)]
    print(f"interrupted appends run: {len(ran)} ({', '.join(ran)})")
    print(f"BADDIR kill points: {baddir_points}")
    if sweep.outside_total:
        print(f"outside writes judged: {sweep.outside_total} "
              f"({'; '.join(outside_writes.WRITERS)}; each after a clean run "
              f"and every kill point, in listings with "
              f"{' and '.join(outside_writes.SHAPES)})")
    for c, why in sweep.skipped:
        print(f"skipped {c}: {why}")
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
