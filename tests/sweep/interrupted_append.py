"""Two appends to a listing cut off half done, each followed by a clean run
that files another delivery into the same listing.

- orphan-then-earlier: killed between writing the entry and counting it in
  the header, so the record behind the count is whole but uncounted; the
  clean run then meets a ticket that sorts earlier and must not count that
  record as its own.
- short-write: the listing lives on a tmpfs filled to the last page, so the
  entry's write really stops part way (the kernel's short write, no injected
  error); killed before the program can undo it, the clean run then finds
  torn bytes behind the last whole record and must keep to the 144-byte grid.

Each case is judged by the same invariants as the kill sweep.
"""

import dataclasses
import errno
import os
import re
import shutil
import subprocess

import bbs_fixture as fx
from invariants import Verdict, check_tree, expect_of

RUN_TIMEOUT = 60   # guards against a hang only; nothing is timed
DAY = 757728000
AREA = "UTILS"
# A tmpfs of this many pages holds the listing, DIRS.DAT and the filler.
TMPFS_PAGES = 16

# Syscall lines as `strace -y` writes them: pid and name, then the first
# argument's descriptor and path, the rest, and the result where there is one.
CALL = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)$")
ARGS = re.compile(r"^(?:\d+<([^>]*)>)?(.*)\)\s+=\s+(-?\d+)")
WRITE_TAIL = re.compile(r", (\d+)(?:, (\d+))?$")   # length[, offset]


def old_entries(n):
    return [fx.ListEntry(f"OLD{i:05d}.ZIP", f"Old file {i}", "03/01/95",
                         "Sysop", 2, i % 7, 1, 1, 0, DAY + 86400 * i,
                         1000 + i) for i in range(n)]


def build(root, binary, n_old, killed, later):
    """The tree for one case: `killed` waits in the inbound directory,
    `later` is held aside until the clean run."""
    t = fx.BbsTree(root, binary)
    t.add_area(AREA, "UTIL", "util", old_entries(n_old))
    first = t.deliver(*killed)
    second = t.deliver(*later)
    t.build()
    exp = expect_of(t)
    held = os.path.join(t.root, "held")
    os.mkdir(held)
    for name in (second.ticket, second.filename):
        os.rename(os.path.join(t.inbound, name), os.path.join(held, name))
    before_second = dataclasses.replace(exp, filed=[first])
    return t, exp, before_second, first, second


def release(t, d):
    held = os.path.join(t.root, "held")
    for name in (d.ticket, d.filename):
        os.rename(os.path.join(held, name), os.path.join(t.inbound, name))


def trace(t):
    path = os.path.join(t.root, "trace.txt")
    rc, out = t.run(["strace", "-f", "-qq", "-y", "-o", path],
                    timeout=RUN_TIMEOUT)
    calls = []
    seen = {}
    for line in (fx.read_file(path) or b"").decode("latin-1").splitlines():
        m = CALL.match(line)
        if not m:
            continue
        # Every call counts, a call that never returned too, or the numbers
        # would not be the ones strace counts when it injects.
        name = m.group(1)
        seen[name] = seen.get(name, 0) + 1
        a = ARGS.match(m.group(2))
        calls.append((name, seen[name], a.group(1) or "", a.group(2),
                      int(a.group(3))) if a else
                     (name, seen[name], "", "", None))
    os.remove(path)
    return rc, out, calls


def written(call):
    """(length, offset or None) of a write-family call, else None."""
    name, _, _, rest, _ = call
    m = WRITE_TAIL.search(rest)
    if name not in ("write", "pwrite64") or not m:
        return None
    return int(m.group(1)), (int(m.group(2)) if m.group(2) else None)


def kill_at(t, point):
    name, n = point
    rc, out = t.run(["strace", "-f", "-qq", "-o", os.devnull,
                     "-e", f"trace={name}",
                     "-e", f"inject={name}:signal=SIGKILL:when={n}"],
                    timeout=RUN_TIMEOUT)
    return rc in (-9, 137), out


def rerun(t, exp, v):
    rc, out = t.run(timeout=RUN_TIMEOUT)
    if rc != 0:
        v.broken.append(f"clean rerun exited with {rc}: {tail(out)}")
    v.merge(check_tree(t, exp, final=True), "after rerun")


def tail(out, n=300):
    out = out.strip().replace("\n", " | ")
    return out[-n:] if out else "(no output)"


# ------------------------------------------------------ orphan-then-earlier

N_ORPHAN_OLD = 3
LATE = ("TL0002.TIC", AREA, "LATE.ZIP", fx.payload("late", 2100), "Late one")
# Sorts first, so the clean run files it before the late one is looked at.
EARLY = ("EA0001.TIC", AREA, "EARLY.ZIP", fx.payload("early", 1700),
         "Early one")


def entry_then_header(calls, listing):
    """The call on the listing right after its entry is written: killing
    there leaves the entry whole and the header not yet counting it."""
    on_listing = [c for c in calls if c[2] == listing]
    for i, c in enumerate(on_listing[:-1]):
        w = written(c)
        if c[0] == "pwrite64" and w and w[1]:
            return on_listing[i + 1][:2]
    return None


def orphan_case(root, binary):
    """Returns the point's name, its verdict and why it was skipped."""
    point = "orphan-then-earlier"
    v = Verdict()
    t, *_ = build(root + "/count", binary, N_ORPHAN_OLD, LATE, EARLY)
    rc, out, calls = trace(t)
    at = entry_then_header(calls, t.listing_path(AREA))
    shutil.rmtree(t.root)
    if rc != 0 or at is None:
        v.broken.append(f"setup: no entry write to the listing seen in a "
                        f"clean run (exit {rc}): {tail(out)}")
        return point, v, None
    point += f" kill {at[0]}#{at[1]}"

    t, exp, before_early, late, early = build(root + "/run", binary,
                                              N_ORPHAN_OLD, LATE, EARLY)
    fired, out = kill_at(t, at)
    lst = fx.read_listing(t.listing_path(AREA))
    if not (fired and lst.count == N_ORPHAN_OLD and
            lst.names() == exp.listings[AREA].names() + [late.filename]):
        v.broken.append(f"setup: the kill left no uncounted {late.filename} "
                        f"behind the count (killed: {fired}, header counts "
                        f"{lst.count}, records {lst.names()})")
        return point, v, None
    v.merge(check_tree(t, before_early, final=False), "after kill")
    release(t, early)
    rerun(t, exp, v)
    return point, v, None


# ------------------------------------------------------------- short-write

TORN = ("SW0001.TIC", AREA, "TORN.ZIP", fx.payload("torn", 1900), "Torn one")
AFTER = ("SW0002.TIC", AREA, "AFTER.ZIP", fx.payload("after", 1300),
         "After the tear")


def records_to_tear(page):
    """The fewest old entries after which the next record crosses into a
    new page, with the bytes of it that still fit the last one."""
    n = 1
    while True:
        used = fx.LISTING_RECORD * (n + 1) % page
        if used > page - fx.LISTING_RECORD:
            return n, page - used
        n += 1


def mount_tmpfs(path, pages, page):
    """None when mounted, else why not (no root, no mount(8), a container
    that forbids it)."""
    os.makedirs(path, exist_ok=True)
    try:
        p = subprocess.run(["mount", "-t", "tmpfs", "-o",
                            f"size={pages * page},mode=0755", "tmpfs", path],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as e:
        return str(e)
    if p.returncode == 0:
        return None
    return p.stdout.decode("latin-1", "replace").strip() or \
        f"mount exited with {p.returncode}"


def umount(path):
    subprocess.run(["umount", path], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def fill(directory, page):
    """Takes every free page, so the next page any file needs is refused."""
    path = os.path.join(directory, "FILLER")
    block = b"\xa5" * page
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        while True:
            try:
                if os.write(fd, block) < page:
                    break
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break
    finally:
        os.close(fd)
    return path


def on_tmpfs(root, binary, n_old, page, body):
    """Builds the tree with its data directory on a full tmpfs and hands it
    to body; the tmpfs goes again whatever body does."""
    data = os.path.join(root, "data")
    os.makedirs(root)
    problem = mount_tmpfs(data, TMPFS_PAGES, page)
    if problem:
        return problem
    try:
        t, exp, before_after, torn, after = build(root, binary, n_old, TORN,
                                                  AFTER)
        filler = fill(t.data, page)
        return body(t, exp, before_after, torn, after, filler)
    finally:
        if os.path.isdir(data):
            kept = os.path.join(root, "data-as-left")
            shutil.copytree(data, kept, dirs_exist_ok=True)
        umount(data)


def tear_then_next(calls, listing):
    """The short write of the entry and the call after it, the first the
    program makes once the write came back short."""
    for i, c in enumerate(calls[:-1]):
        w = written(c)
        if c[2] == listing and w and c[4] is not None and 0 < c[4] < w[0]:
            return c[4], calls[i + 1][:2]
    return None


def short_write_case(root, binary):
    point = "short-write"
    page = os.sysconf("SC_PAGE_SIZE")
    n_old, fits = records_to_tear(page)
    v = Verdict()

    def find(t, exp, before_after, torn, after, filler):
        rc, out, calls = trace(t)
        return rc, out, tear_then_next(calls, t.listing_path(AREA))

    found = on_tmpfs(root + "/count", binary, n_old, page, find)
    if isinstance(found, str):
        return point, v, f"cannot mount a tmpfs: {found}"
    rc, out, tear = found
    shutil.rmtree(root + "/count")
    if tear is None:
        v.broken.append(f"setup: no short write to the listing on the full "
                        f"file system (exit {rc}): {tail(out)}")
        return point, v, None
    got, at = tear
    point += f" kill {at[0]}#{at[1]}"
    if got != fits:
        v.notes.append(f"entry write came back with {got} bytes, the page "
                       f"had room for {fits}")

    def crash_then_rerun(t, exp, before_after, torn, after, filler):
        fired, out = kill_at(t, at)
        size = os.path.getsize(t.listing_path(AREA))
        lst = fx.read_listing(t.listing_path(AREA))
        torn_size = fx.LISTING_RECORD * (n_old + 1) + got
        if not (fired and size == torn_size and lst.count == n_old):
            v.broken.append(f"setup: the kill left no torn entry behind the "
                            f"count (killed: {fired}, {size} bytes, not "
                            f"{torn_size}, header counts {lst.count})")
            return None
        v.merge(check_tree(t, before_after, final=False), "after kill")
        os.remove(filler)
        release(t, after)
        rerun(t, exp, v)
        # Tickets go in name order, so each lands in the next record.
        new = [fx.plain(e.filename) for e in
               fx.read_listing(t.listing_path(AREA)).counted()[n_old:]]
        if new != [torn.filename, after.filename]:
            v.broken.append(f"after rerun: records {n_old + 1}.. counted "
                            f"as {new}, not [{torn.filename!r}, "
                            f"{after.filename!r}]")
        return None

    problem = on_tmpfs(root + "/run", binary, n_old, page, crash_then_rerun)
    if problem:
        v.broken.append(f"setup: a second tmpfs could not be mounted: "
                        f"{problem}")
    return point, v, None


CASES = {
    "orphan-then-earlier": orphan_case,
    "short-write": short_write_case,
}
