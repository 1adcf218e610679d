"""The delivery of replaces_crash.py, which retires entries, killed at
every file-changing call; then, before the rerun, its listing written by
another program the way BBS software writes it, in place and under both an
flock and a POSIX lock; then the rerun and the later delivery. Two shapes
of listing: replaces_crash.py's, two entries retired, and one an entry
shorter with one retired, where a single appended entry restores the
count and the length the listing had before the cut.

The writers: an append behind the last counted record that leaves the
header's time alone, and one that moves it to the new entry's; the BBS's
own upload that moves every record down to put the new one first and stamps
the header with its time; a newer BBS that saves the whole listing anew
from a copy and cuts the file to it; the BBS deleting an entry the ticket
does not retire, and its file, by moving the records behind it up and
lowering the count, the file left its length or cut to the count; the BBS
counting a download in place, where it reads the entry, of one the ticket
does not retire, or of a retired one the kill left counted; and none. The
cut file a kill leaves describes the listing as the program left it; after
any of these it describes something else, and completing it blindly
duplicates entries, brings a deleted one back, undoes a download's count or
cuts the other program's entry off.

After the rerun and after the later delivery: the entry the other program
added is counted once, byte for byte, and its file is there; the entry it
deleted is not counted, and its file stays gone; the entry it changed is
counted once with the bytes it wrote; no entry is counted twice; the
retired entries are gone, a changed one too; every other old entry is
counted once, byte for byte, in its order; both deliveries are counted
once; no cut file is left. A rerun may instead say the listing has an
unfinished removal it cannot complete and leave the listing as it found it,
the ticket waiting: that is accepted, and noted, only where the listing is
whole as it stands, nothing counted twice and nothing lost.
"""

import contextlib
import fcntl
import os
import shutil
import struct
from dataclasses import dataclass
from functools import partial

import bbs_fixture as fx
from replaces_crash import (AREA, DELIVERY, LATER, ORDER, RETIRED, build,
                            cut_file, entries, judge_ext, old_file, release)
from invariants import Verdict

RUN_TIMEOUT = 60   # guards against a hang only; nothing is timed
REC = fx.LISTING_RECORD
AT = {name: off for name, _, off, _ in fx.LISTING_FIELDS}
CANNOT_COMPLETE = "has an unfinished removal it cannot complete, skipping"
WAITING_NOTE = ("unfinished removal left as it was, the listing whole, the "
                "ticket waiting")

UPLOAD = "UPLOAD.ZIP"
UPLOAD_DATA = fx.payload("upload", 1700)
# How much later than the listing's time a caller's upload is stamped.
UPLOAD_LATER = 3600
# What the BBS writes over a description when it counts a download; its
# high bytes, as a DOS code page has them, show a copy not made byte for
# byte.
REDESCRIBED = "Counted a download of \x80\xff"


@dataclass(frozen=True)
class Shape:
    order: tuple      # the old entries, in the listing's order
    replaces: tuple   # the delivery's Replaces lines
    retired: tuple    # the old entries they name

    @property
    def kept(self):
        return tuple(n for n in self.order if n not in self.retired)


SHAPES = {
    # replaces_crash.py's listing, two entries cut out of it.
    "two out": Shape(ORDER, ("NODEDIFF.A*",), RETIRED),
    # One entry cut out of a listing one shorter: a single entry appended
    # after the cut gives the header back the count it had before, and the
    # file its old length, with the appended bytes inside the 512-byte
    # sector the cut's new end falls in.
    "one out": Shape(tuple(n for n in ORDER if n != "README.TXT"),
                     ("NODEDIFF.A12",), ("NODEDIFF.A12",)),
}


def upload_entry(daten):
    return fx.ListEntry(fx.aligned(UPLOAD), "Uploaded by a caller",
                        "01/02/21", "A Caller", 0, 0, 1, 7, 0, daten,
                        len(UPLOAD_DATA))


@dataclass
class Wrote:
    entry: bytes         # the record the other program added, or None
    header_time: int     # the header's time as it left it
    gone: str = None     # the old entry it deleted, with its file
    changed: tuple = None  # (name, record) of an old entry it wrote over


# ------------------------------------------------------------- the writers

@contextlib.contextmanager
def bbs_locked(path):
    """The listing open for update under the locks the BBS takes. Neither
    waits: the killed run holds nothing, so a lock still held is a process
    that outlived the kill."""
    fd = os.open(path, os.O_RDWR)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        yield fd
        os.fsync(fd)
    finally:
        os.close(fd)


def put(fd, data, offset):
    view = memoryview(data)
    while view:
        n = os.pwrite(fd, view, offset)
        view, offset = view[n:], offset + n


def header_of(fd):
    raw = os.pread(fd, REC, 0)
    return bytearray(raw), fx.ListEntry.unpack(raw)


def put_header(fd, head, count, daten):
    # Only the two numbers change: every other byte of the header stays.
    struct.pack_into("<I", head, AT["numbytes"], count)
    struct.pack_into("<I", head, AT["daten"], daten)
    put(fd, head, 0)


def place_upload(t):
    # A BBS puts the file in place before the entry that shows it.
    with open(t.areas[AREA].bbsdir + UPLOAD, "wb") as f:
        f.write(UPLOAD_DATA)
        f.flush()
        os.fsync(f.fileno())


def counted_names(fd, count):
    return [fx.plain(fx.ListEntry.unpack(os.pread(fd, REC, i * REC)).filename)
            for i in range(1, count + 1)]


def first_kept(shape, names):
    return next((i for i, n in enumerate(names) if n in shape.kept), None)


def last_kept(shape, names):
    # The entry behind the retired ones, which every cut moves.
    return next((i for i in reversed(range(len(names)))
                 if names[i] in shape.kept), None)


def first_retired(shape, names):
    return next((i for i, n in enumerate(names) if n in shape.retired), None)


def write_append(t, shape, fd, later):
    # A tool trusts the count: a stale record a cut left behind it is
    # written over.
    head, h = header_of(fd)
    place_upload(t)
    entry = upload_entry(h.daten + later).pack()
    put(fd, entry, (h.numbytes + 1) * REC)
    put_header(fd, head, h.numbytes + 1, h.daten + later)
    return Wrote(entry, h.daten + later)


def write_bbs_upload(t, shape, fd):
    # The BBS lists the newest first; moving from the last counted record
    # up never writes over one not yet moved.
    head, h = header_of(fd)
    place_upload(t)
    when = h.daten + UPLOAD_LATER
    entry = upload_entry(when).pack()
    for i in range(h.numbytes, 0, -1):
        put(fd, os.pread(fd, REC, i * REC), (i + 1) * REC)
    put(fd, entry, REC)
    put_header(fd, head, h.numbytes + 1, when)
    return Wrote(entry, when)


def write_rewrite(t, shape, fd):
    # Only what the header counts is read, so whatever stood behind it is
    # gone once the file is cut to the copy.
    head, h = header_of(fd)
    place_upload(t)
    when = h.daten + UPLOAD_LATER
    entry = upload_entry(when).pack()
    kept = os.pread(fd, h.numbytes * REC, REC)
    struct.pack_into("<I", head, AT["numbytes"], h.numbytes + 1)
    struct.pack_into("<I", head, AT["daten"], when)
    put(fd, bytes(head) + entry + kept, 0)
    os.ftruncate(fd, (h.numbytes + 2) * REC)
    return Wrote(entry, when)


def write_deletion(t, shape, fd, pick, cut):
    # A DOS program rewrites the records behind the deleted one and the
    # header, and only a later one cuts the file: without the cut, the last
    # record stands again behind the count. The .EXT is left as it is; the
    # program has no business with text of a name the ticket does not name.
    head, h = header_of(fd)
    names = counted_names(fd, h.numbytes)
    i = pick(shape, names)
    if i is None:
        return Wrote(None, h.daten)
    for j in range(i + 1, h.numbytes):
        put(fd, os.pread(fd, REC, (j + 1) * REC), j * REC)
    put_header(fd, head, h.numbytes - 1, h.daten)
    if cut:
        os.ftruncate(fd, h.numbytes * REC)
    os.unlink(t.areas[AREA].bbsdir + names[i])
    return Wrote(None, h.daten, gone=names[i])


def write_download(t, shape, fd, pick):
    # Only the record the BBS read is written back, where it read it; the
    # header and every other byte of the record stay.
    head, h = header_of(fd)
    names = counted_names(fd, h.numbytes)
    i = pick(shape, names)
    if i is None:
        return Wrote(None, h.daten)
    rec = bytearray(os.pread(fd, REC, (i + 1) * REC))
    downloads = struct.unpack_from("<H", rec, AT["numdloads"])[0]
    struct.pack_into("<H", rec, AT["numdloads"], downloads + 1)
    fx.put_text(rec, AT["description"], 59, REDESCRIBED)
    put(fd, rec, (i + 1) * REC)
    return Wrote(None, h.daten, changed=(names[i], bytes(rec)))


WRITERS = {
    "append": partial(write_append, later=0),
    # The new entry's later time put on the header, as a tool that keeps
    # the new-files scan right does.
    "append, time moved": partial(write_append, later=UPLOAD_LATER),
    "bbs upload": write_bbs_upload,
    "rewrite": write_rewrite,
    # The first entry the BBS shows that the ticket does not retire: every
    # record behind it, the retired ones too, moves up one.
    "deletion": partial(write_deletion, pick=first_kept, cut=False),
    "deletion, cut": partial(write_deletion, pick=first_kept, cut=True),
    "download count": partial(write_download, pick=last_kept),
    # A retired entry the kill left counted, changed the way the BBS
    # changes an entry: it is still the entry retired. After a kill that
    # left none counted, nothing is written.
    "download count, retired": partial(write_download, pick=first_retired),
    "none": None,
}


def write_outside(t, shape, writer):
    path = t.listing_path(AREA)
    fn = WRITERS[writer]
    if fn is None:
        return Wrote(None, fx.read_listing(path).header.daten)
    with bbs_locked(path) as fd:
        return fn(t, shape, fd)


# --------------------------------------------------------------- the judge

def identity(e):
    return (fx.plain(e.filename).upper(), e.date, e.upby)


def judge(t, shape, before, ino, wrote, final, waits, v):
    """final: after the later delivery; waits: the run judged said it could
    not complete the removal, so the ticket may wait and the retired
    entries stand."""
    area = t.areas[AREA]
    path = t.listing_path(AREA)
    if os.stat(path).st_ino != ino:
        v.broken.append("listing replaced by another file (not written in "
                        "place)")
    now = fx.read_listing(path)
    if now.count > len(now.entries):
        v.broken.append(f"header counts {now.count} records, only "
                        f"{len(now.entries)} whole ones follow it")
    counted = now.counted()
    raws = now.raw_records[1:1 + len(counted)]
    names = [fx.plain(e.filename) for e in counted]
    if now.raw_records[0][:AT["daten"]] != before[:AT["daten"]]:
        v.broken.append("header fields before its time stamp changed")
    # The BBS's new-files scan skips a listing whose time is older than the
    # caller's last scan: a time put back hides the other program's upload.
    if now.header.daten < wrote.header_time:
        v.broken.append(f"header time moved back from {wrote.header_time} "
                        f"to {now.header.daten}")
    ids = [identity(e) for e in counted]
    for i in sorted(set(ids), key=ids.index):
        if ids.count(i) > 1:
            v.broken.append(f"{i[0]} of {i[1]} by {i[2]} counted "
                            f"{ids.count(i)} times, in {names}")

    if wrote.entry is not None:
        mine = [r for n, r in zip(names, raws) if n == UPLOAD]
        if mine.count(wrote.entry) != 1:
            v.broken.append(f"the other program's {UPLOAD} counted "
                            f"{mine.count(wrote.entry)} times, in {names}")
        if any(r != wrote.entry for r in mine):
            v.broken.append(f"the other program's {UPLOAD} entry changed")
        if fx.read_file(area.bbsdir + UPLOAD) != UPLOAD_DATA:
            v.lost.append((UPLOAD, f"the other program's {UPLOAD} removed "
                           "or changed"))

    old_raw = {fx.plain(fx.ListEntry.unpack(before[i:i + REC]).filename):
               before[i:i + REC] for i in range(REC, len(before), REC)}
    want_raw = dict(old_raw)
    if wrote.changed:
        want_raw[wrote.changed[0]] = wrote.changed[1]
    kept = [n for n in shape.kept if n != wrote.gone]
    if wrote.gone in names:
        v.broken.append(f"the other program's deletion of {wrote.gone} "
                        f"undone: counted again, in {names}")
    for n in shape.order:
        c = names.count(n)
        # One counted twice is said above, by its identity.
        if n in kept and not c:
            v.broken.append(f"old entry {n} no longer counted: {names}")
        elif n in shape.retired and c and not waits:
            v.broken.append(f"retired entry {n} still counted")
        for m, r in zip(names, raws):
            if m != n or r == want_raw[n]:
                continue
            if wrote.changed and n == wrote.changed[0]:
                what = "as it was" if r == old_raw[n] else "changed again"
                v.broken.append(f"the other program's change to {n} lost: "
                                f"counted {what}")
            else:
                v.broken.append(f"old entry {n} changed")
    old_seen = [n for n in names if n in old_raw]
    if old_seen != sorted(old_seen, key=shape.order.index):
        v.broken.append(f"old entries out of their order: {names}")
    ours = (DELIVERY[1], LATER[1], UPLOAD)
    for n in names:
        if n not in old_raw and n not in ours:
            v.broken.append(f"unexpected entry {n} counted")

    # Files: the kept ones whole, the retired ones gone once their entries
    # are, each delivery in inbound or filed intact and counted once filed.
    for n in shape.order:
        data = fx.read_file(area.bbsdir + n)
        if n == wrote.gone and data is not None:
            v.broken.append(f"the other program's deletion of {n} undone: "
                            "its file back")
        elif n in kept and data != old_file(shape.order, n):
            v.lost.append((n, f"kept file {n} removed or changed"))
        elif n in shape.retired and data is not None and not waits and final:
            v.broken.append(f"retired file {n} still there")
    for d in (DELIVERY, LATER) if final else (DELIVERY,):
        judge_delivery(t, d, names, waits, v)
    if not waits and os.path.exists(cut_file(t)):
        v.broken.append("cut file left beside the listing")
    judge_ext(t, final, v, waits, shape.retired)


def judge_delivery(t, d, names, waits, v):
    ticket, filename, data = d[0], d[1], d[2]
    inb = fx.read_file(os.path.join(t.inbound, filename))
    placed = fx.read_file(t.areas[AREA].bbsdir + filename)
    tic = os.path.exists(os.path.join(t.inbound, ticket))
    c = names.count(filename)
    if data not in (inb, placed):
        v.lost.append((filename, f"{filename} neither waiting nor filed "
                       "intact"))
    # Its ticket waiting is the one way a delivery may be left uncounted.
    if c > 1 or (c != 1 and not (waits and tic)):
        v.broken.append(f"{filename} counted {c} times")
    if waits and tic:
        return
    if waits and d is DELIVERY:
        v.broken.append(f"{filename}: its run said the removal could not be "
                        "completed, yet its ticket is gone")
    if inb is not None:
        v.broken.append(f"{filename} still waits after a clean run")
    elif tic:
        # As in the other scenarios: cut between the two deletions.
        v.notes.append("ticket of a filed file left behind by a cut between "
                       "the deletions")


def judge_into(t, shape, before, ino, wrote, final, waits, v, label):
    w = Verdict()
    judge(t, shape, before, ino, wrote, final, waits, w)
    v.merge(w, label)


# ------------------------------------------------------------------ a point

@dataclass
class Played:
    t: object
    point: str
    v: Verdict
    fired: bool            # None after a clean first run
    before: bytes = None   # the listing as built
    wrote: Wrote = None


def run_point(root, binary, shape_name, call, writer):
    """One tree of the shape killed at `call` ((name, n), or None for a
    clean first run), its listing then written by `writer`, run again, then
    the later delivery; returns (tree, point, verdict, fired)."""
    p = play(root, binary, shape_name, call, writer)
    return p.t, p.point, p.v, p.fired


def play(root, binary, shape_name, call, writer):
    shape = SHAPES[shape_name]
    t, before, ino = build(root, binary, shape.order, shape.replaces)
    point = f"outside {shape_name}: {writer} after " + \
        (f"kill {call[0]}#{call[1]}" if call else "a clean run")
    v = Verdict()
    fired = None
    if call:
        name, n = call
        rc, out = t.run(["strace", "-f", "-qq", "-o", os.devnull,
                         "-e", f"trace={name}",
                         "-e", f"inject={name}:signal=SIGKILL:when={n}"],
                        timeout=RUN_TIMEOUT)
        fired = rc in (-9, 137)
        if rc is None:
            v.broken.append("hung")
    else:
        rc, out = t.run(timeout=RUN_TIMEOUT)
        if rc != 0:
            v.broken.append(f"clean run exited with {rc}: {out[-300:]}")
    try:
        wrote = write_outside(t, shape, writer)
    except OSError as e:
        v.broken.append(f"the other program could not write the listing: "
                        f"{e}")
        return Played(t, point, v, fired, before)
    left = fx.read_file(t.listing_path(AREA))
    waited = False
    for final, label in ((False, "after rerun"),
                         (True, "after the later delivery")):
        if final:
            release(t)
        rc, out = t.run(timeout=RUN_TIMEOUT)
        if rc != 0:
            v.broken.append(f"{label}: run exited with {rc}: {out[-300:]}")
        waits = CANNOT_COMPLETE in out
        if waits and not final and \
                fx.read_file(t.listing_path(AREA)) != left:
            v.broken.append(f"{label}: said the removal could not be "
                            "completed, yet changed the listing")
        judge_into(t, shape, before, ino, wrote, final, waits, v, label)
        waited = waited or waits
    if waited:
        v.notes.append(WAITING_NOTE)
    return Played(t, point, v, fired, before, wrote)


def points(counts):
    """Every writer after a clean first run and after every kill point."""
    calls = [None] + [(n, i) for n, c in sorted(counts.items())
                      for i in range(1, c + 1)]
    return [(call, w) for call in calls for w in WRITERS]


# ------------------------------------------------------ the judge's own test

def spoil_count(t, delta, extra=b""):
    path = t.listing_path(AREA)
    with bbs_locked(path) as fd:
        head, h = header_of(fd)
        if extra:
            put(fd, extra, (h.numbytes + 1) * REC)
        put_header(fd, head, h.numbytes + delta, h.daten)


def old_record(before, name):
    return next(before[i:i + REC] for i in range(REC, len(before), REC)
                if fx.plain(fx.ListEntry.unpack(before[i:i + REC]).filename)
                == name)


def spoil_duplicate(t, before, wrote):
    spoil_count(t, 1, fx.read_file(t.listing_path(AREA))[REC:2 * REC])


def spoil_cut_upload(t, before, wrote):
    # The upload's record taken out, the records behind it moved up.
    path = t.listing_path(AREA)
    data = fx.read_file(path)
    recs = [data[i:i + REC] for i in range(REC, len(data), REC)]
    recs = [r for r in recs if fx.plain(fx.ListEntry.unpack(r).filename)
            != UPLOAD]
    with bbs_locked(path) as fd:
        head, h = header_of(fd)
        put(fd, b"".join(recs), REC)
        os.ftruncate(fd, (len(recs) + 1) * REC)
        put_header(fd, head, len(recs), h.daten)


def spoil_retired_back(t, before, wrote):
    spoil_count(t, 1, old_record(before, RETIRED[0]))


def spoil_kept_changed(t, before, wrote):
    path = t.listing_path(AREA)
    with bbs_locked(path) as fd:
        put(fd, b"X", REC + AT["description"])


def spoil_time_back(t, before, wrote):
    path = t.listing_path(AREA)
    with bbs_locked(path) as fd:
        head, h = header_of(fd)
        put_header(fd, head, h.numbytes, h.daten - 1)


def spoil_cut_left(t, before, wrote):
    with open(cut_file(t), "wb") as f:
        f.write(b"left by a run cut off")


def spoil_upload_file(t, before, wrote):
    os.unlink(t.areas[AREA].bbsdir + UPLOAD)


def spoil_deleted_back(t, before, wrote):
    spoil_count(t, 1, old_record(before, wrote.gone))


def spoil_deleted_file_back(t, before, wrote):
    with open(t.areas[AREA].bbsdir + wrote.gone, "wb") as f:
        f.write(old_file(ORDER, wrote.gone))


def spoil_change_undone(t, before, wrote):
    name = wrote.changed[0]
    path = t.listing_path(AREA)
    with bbs_locked(path) as fd:
        head, h = header_of(fd)
        i = counted_names(fd, h.numbytes).index(name)
        put(fd, old_record(before, name), (i + 1) * REC)


def spoil_change_beside_old(t, before, wrote):
    spoil_count(t, 1, old_record(before, wrote.changed[0]))


# (why, the writer whose tree, after a clean run, is spoiled, how, waits,
# a word of the complaint).
SPOILED = [
    ("an entry counted twice", "append", spoil_duplicate, False,
     "counted 2 times"),
    ("a listing said to be left whole, with an entry counted twice",
     "append", spoil_duplicate, True, "counted 2 times"),
    ("the other program's entry cut off", "append", spoil_cut_upload, False,
     "UPLOAD.ZIP counted 0 times"),
    ("a retired entry counted again", "append", spoil_retired_back, False,
     "retired entry NODEDIFF.A05"),
    ("a kept entry's description changed", "append", spoil_kept_changed,
     False, "old entry NODELIST.A05 changed"),
    ("the header's time put back", "append, time moved", spoil_time_back,
     False, "header time moved back"),
    ("a cut file left", "append", spoil_cut_left, False, "cut file left"),
    ("the other program's file gone", "append", spoil_upload_file, False,
     "UPLOAD.ZIP removed"),
    ("the deleted entry counted again", "deletion", spoil_deleted_back,
     False, "deletion of NODELIST.A05 undone: counted again"),
    ("the deleted entry's file back", "deletion, cut",
     spoil_deleted_file_back, False,
     "deletion of NODELIST.A05 undone: its file back"),
    ("a download's count written over by the entry as it was",
     "download count", spoil_change_undone, False,
     "change to ZIPPER.ZIP lost: counted as it was"),
    ("the entry as it was counted beside the changed one", "download count",
     spoil_change_beside_old, False, "ZIPPER.ZIP of 01/05/94 by Sysop "
     "counted 2 times"),
]


def waiting_judged_whole(binary):
    """The outcome a run may choose instead of completing: the listing as
    the other program left it, retired entries and all, the cut file kept,
    both tickets waiting. The judge has to let it pass, or a sound program
    fails the sweep."""
    shape = SHAPES["two out"]
    t, before, ino = build(fx.make_root("qts"), binary)
    wrote = write_outside(t, shape, "append")
    spoil_cut_left(t, before, wrote)
    release(t)
    v = Verdict()
    judge(t, shape, before, ino, wrote, True, True, v)
    shutil.rmtree(t.root, ignore_errors=True)
    return [m for _, m in v.lost] + v.broken


def files_of(t):
    d = t.areas[AREA].bbsdir
    return {n: fx.read_file(d + n) for n in fx.list_files(d)}


def put_files(t, files):
    d = t.areas[AREA].bbsdir
    for n in fx.list_files(d):
        if n not in files:
            os.unlink(d + n)
    for n, data in files.items():
        with open(d + n, "wb") as f:
            f.write(data)


def self_test(binary):
    """0 when the judge passes every finished tree and flags every spoiled
    one; prints what it found."""
    shape = SHAPES["two out"]
    failed = 0
    for writer in dict.fromkeys(row[1] for row in SPOILED):
        p = play(fx.make_root("qts"), binary, "two out", None, writer)
        bad = p.v.lost or p.v.broken
        if bad:
            print(f"outside-writes judge self-test: {p.point} judged broken: "
                  f"{bad}")
            shutil.rmtree(p.t.root, ignore_errors=True)
            return 1
        t = p.t
        path = t.listing_path(AREA)
        ino = os.stat(path).st_ino
        good, files = fx.read_file(path), files_of(t)
        for why, _, spoil, waits, word in (r for r in SPOILED
                                           if r[1] == writer):
            spoil(t, p.before, p.wrote)
            w = Verdict()
            judge(t, shape, p.before, ino, p.wrote, True, waits, w)
            said = [m for _, m in w.lost] + w.broken
            if not any(word in m for m in said):
                print(f"outside-writes judge self-test: {why}: wanted "
                      f"{word!r}, got {said}")
                failed += 1
            with bbs_locked(path) as fd:
                put(fd, good, 0)
                os.ftruncate(fd, len(good))
            with contextlib.suppress(FileNotFoundError):
                os.unlink(cut_file(t))
            put_files(t, files)
        shutil.rmtree(t.root, ignore_errors=True)
    said = waiting_judged_whole(binary)
    if said:
        print(f"outside-writes judge self-test: a listing left whole with "
              f"its tickets waiting judged broken: {said}")
        failed += 1
    if not failed:
        print(f"outside-writes judge self-test passed ({len(SPOILED) + 1} "
              "states)")
    return 1 if failed else 0
