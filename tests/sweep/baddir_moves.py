"""Refused deliveries moved to BADDIR, killed at every file-changing call.

The tree holds one sound delivery and three that are refused for good (an
area no [AREAS] line serves, twice, and a ticket whose file never came);
BADDIR is set and the run's clock is eight days ahead (libfaketime), so
every refused ticket is old enough to go.  The run is killed at each call
of each file-changing syscall it makes, then run again cleanly.  After the
kill and after the rerun, each refused ticket and its file must be whole in
the inbound or in BADDIR, in both only when BADDIR is on another file system
(a copy cut off before the original could go), never in neither; the sound
delivery is judged by the kill sweep's own invariants.  After the rerun
nothing refused is left in the inbound.

Two trees: BADDIR beside the inbound, and BADDIR on a tmpfs of its own
(needs root to mount; skipped, saying so, where it cannot be had).
"""

import dataclasses
import glob
import os
import re
import subprocess

import bbs_fixture as fx
from invariants import Verdict, check_tree, expect_of

RUN_TIMEOUT = 60   # guards against a hang only; nothing is timed
KILL_CALLS = (
    "openat", "write", "pwrite64", "fsync", "fdatasync", "rename",
    "renameat", "renameat2", "link", "linkat", "unlink", "unlinkat",
    "ftruncate", "fchmod", "fchown", "flock", "fcntl", "close",
)
SUFFIX = re.compile(r"^(.*?)(\.\d{3})?$")


def clear_stale_shm():
    """libfaketime keeps a semaphore and a shared memory object named by its
    process id and removes them at exit; a killed run leaves them, and a
    later process of the same id then fails to start.  Those of processes
    that are gone are removed."""
    for path in glob.glob("/dev/shm/faketime_shm_*") + \
            glob.glob("/dev/shm/sem.faketime_sem_*"):
        pid = path.rsplit("_", 1)[-1]
        if pid.isdigit() and not os.path.exists(f"/proc/{pid}"):
            try:
                os.unlink(path)
            except OSError:
                pass


def faketime_lib():
    found = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
    return found[0] if found else None


def build(root, binary, baddir):
    t = fx.BbsTree(root, binary)
    t.add_area("UTILS", "UTIL", "util")
    t.deliver("GD0001.TIC", "UTILS", "GOOD.ZIP", fx.payload("good", 3000),
              "Good one")
    t.deliver("GP0001.TIC", "GAMES", "GAMEPACK.ZIP",
              fx.payload("gamepack", 70000), "Not an area here")
    t.deliver("GP0002.TIC", "GAMES", "GAMES2.ZIP", fx.payload("games2", 900),
              "Nor this")
    t.build()
    # A ticket whose file never came: it moves alone.
    lone = fx.Delivery("NF0001.TIC", "UTILS", "NOFILE.ZIP", None, "No file")
    with open(os.path.join(t.inbound, lone.ticket), "wb") as f:
        f.write(lone.ticket_bytes())
    with open(os.path.join(t.prog, "QEL-TIC.INI"), "ab") as f:
        f.write(fx.crlf(["[OPTIONS]", f"BADDIR {baddir}/"]))
    exp = expect_of(t)
    refused = exp.skipped + [lone]
    return t, dataclasses.replace(exp, skipped=[]), refused


def places(t, baddir, name, data):
    """(whole copies in the inbound, whole copies in BADDIR, torn ones)."""
    inbound = fx.read_file(os.path.join(t.inbound, name))
    whole_in = int(inbound == data) if inbound is not None else 0
    torn = [name] if inbound is not None and inbound != data else []
    whole_bad = 0
    for n in fx.list_files(baddir):
        if SUFFIX.match(n).group(1).upper() != name.upper():
            continue
        if fx.read_file(os.path.join(baddir, n)) == data:
            whole_bad += 1
        else:
            torn.append(f"BADDIR/{n}")
    return whole_in, whole_bad, torn


def check_refused(t, baddir, refused, across, final):
    v = Verdict()
    for d in refused:
        items = [(d.ticket, d.ticket_bytes())]
        if d.data is not None:
            items.append((d.filename, d.data))
        for name, data in items:
            inbound, bad, torn = places(t, baddir, name, data)
            for n in torn:
                v.broken.append(f"{n}: torn or altered")
            if inbound + bad == 0:
                v.lost.append((name, f"{name}: neither in the inbound nor in "
                               "BADDIR"))
            elif inbound and bad and not across:
                v.broken.append(f"{name}: in the inbound and in BADDIR, on "
                                "one file system")
            elif final and inbound:
                v.broken.append(f"{name}: still in the inbound after a clean "
                                "run")
    return v


def run(t, env, prefix=()):
    return t.run(list(prefix), timeout=RUN_TIMEOUT, env=env)


def strace_env(env):
    return ["-E", f"LD_PRELOAD={env['LD_PRELOAD']}", "-E",
            f"FAKETIME={env['FAKETIME']}", "-E", "NO_FAKE_STAT=1"]


def count_calls(t, env):
    summary = os.path.join(t.root, "count.txt")
    plain = {k: v for k, v in env.items() if k not in ("LD_PRELOAD",)}
    rc, out = run(t, plain, ["strace", "-f", "-c", "-o", summary,
                             *strace_env(env)])
    counts = {}
    for line in (fx.read_file(summary) or b"").decode().splitlines():
        parts = line.split()
        if len(parts) in (5, 6) and parts[3].isdigit() and \
                parts[-1] in KILL_CALLS:
            counts[parts[-1]] = int(parts[3])
    return rc, counts


def mount_tmpfs(path):
    os.makedirs(path, exist_ok=True)
    try:
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m,mode=0755",
                            "tmpfs", path], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
    except OSError as e:
        return str(e)
    if p.returncode == 0:
        return None
    return p.stdout.decode("latin-1", "replace").strip() or \
        f"mount exited with {p.returncode}"


def umount(path):
    subprocess.run(["umount", "-l", path], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class Trees:
    """Fresh trees for one variant; a tmpfs BADDIR each, where asked."""

    def __init__(self, binary, across, base_env):
        self.binary = binary
        self.across = across
        self.env = base_env

    def fresh(self):
        root = fx.make_root("qtb")
        baddir = os.path.join(root, "bad")
        if self.across:
            problem = mount_tmpfs(baddir)
            if problem:
                return None, problem
        else:
            os.makedirs(baddir)
        t, exp, refused = build(root, self.binary, baddir)
        return (t, exp, refused, baddir), None

    def done(self, t, baddir):
        if self.across:
            umount(baddir)


def judge(t, exp, refused, baddir, across, final, label, v):
    v.merge(check_tree(t, exp, final=final), label)
    v.merge(check_refused(t, baddir, refused, across, final), label)


def sweep(binary, across, jobs, pool_map):
    """Returns (points tried, kills fired, [(point, Verdict)], skipped why)."""
    lib = faketime_lib()
    if lib is None:
        return 0, 0, [], "libfaketime is not installed (Debian: faketime)"
    env = dict(os.environ, LD_PRELOAD=lib, FAKETIME="+8d", NO_FAKE_STAT="1")
    clear_stale_shm()
    trees = Trees(binary, across, env)
    name = "baddir-across" if across else "baddir"
    made, problem = trees.fresh()
    if problem:
        return 0, 0, [], f"cannot mount a tmpfs: {problem}"
    t, exp, refused, baddir = made
    # The clean run first: everything refused moves, the sound one is filed.
    v = Verdict()
    rc, out = run(t, env)
    if rc != 0:
        v.broken.append(f"clean run exited with {rc}: {out[-300:]}")
    judge(t, exp, refused, baddir, across, True, "clean run", v)
    # Two files with their tickets, and the ticket whose file never came.
    if sum(line.startswith("Moved ") for line in out.splitlines()) != 5:
        v.broken.append(f"expected 5 'Moved' lines: {out[-600:]}")
    trees.done(t, baddir)
    fx_rm(t.root)
    results = [(f"{name} clean run", v)]
    made, _ = trees.fresh()
    t, _, _, baddir = made
    rc, counts = count_calls(t, env)
    trees.done(t, baddir)
    fx_rm(t.root)
    points = [(c, n) for c, total in sorted(counts.items())
              for n in range(1, total + 1)]

    def one(point):
        call, n = point
        v = Verdict()
        made, problem = trees.fresh()
        if problem:
            v.broken.append(f"setup: {problem}")
            return f"{name} kill {call}#{n}", v, False
        t, exp, refused, baddir = made
        fired = False
        try:
            plain = {k: val for k, val in env.items() if k != "LD_PRELOAD"}
            rc, _ = run(t, plain, ["strace", "-f", "-qq", "-o", os.devnull,
                                   *strace_env(env), "-e", f"trace={call}",
                                   "-e",
                                   f"inject={call}:signal=SIGKILL:when={n}"])
            fired = rc in (-9, 137)
            clear_stale_shm()
            if rc is None:
                v.broken.append("hung")
            judge(t, exp, refused, baddir, across, False, "after kill", v)
            rc, out = run(t, env)
            if rc != 0:
                v.broken.append(f"clean rerun exited with {rc}: {out[-300:]}")
            judge(t, exp, refused, baddir, across, True, "after rerun", v)
        finally:
            trees.done(t, baddir)
            if not (v.lost or v.broken):
                fx_rm(t.root)
        return f"{name} kill {call}#{n}", v, fired

    fired = 0
    for point, v, hit in pool_map(one, points):
        fired += hit
        results.append((point, v))
    return len(points), fired, results, None


def fx_rm(root):
    subprocess.run(["rm", "-rf", root])
