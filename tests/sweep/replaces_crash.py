"""A delivery whose Replaces line retires two entries (one with a .EXT record,
entries behind both), killed at every file-changing call it makes, then run
again cleanly, then followed by another delivery into the same listing.

After the kill: nothing delivered is lost, no file or entry the ticket does
not name is touched, and the listing is the very file it was (same inode:
the BBS waits for its lock on the open file).  While a cut file stands
beside the listing the cut may be half written; the next run completes it.
After the rerun and the later delivery: no matched entry, file or .EXT
record is left, every other entry and record is byte-identical and in
order, both deliveries are filed once, and no cut file is left.
"""

import os
import shutil

import bbs_fixture as fx
from invariants import Verdict

RUN_TIMEOUT = 60   # guards against a hang only; nothing is timed
DAY = 757728000
OLD = 1577836800   # the old files' time, before any delivery
AREA = "NODEDIFF"
LISTING = "NODELIST"

KEPT = ("NODELIST.A05", "README.TXT", "UNARJ.EXE", "ZIPPER.ZIP")
RETIRED = ("NODEDIFF.A05", "NODEDIFF.A12")
DESCRIBED = {"NODELIST.A05": "List, day 5.", "NODEDIFF.A05": "Diff, day 5.",
             "UNARJ.EXE": "Unpacks ARJ.\r\n\x80\xff"}
ORDER = ("NODELIST.A05", "NODEDIFF.A05", "README.TXT", "NODEDIFF.A12",
         "UNARJ.EXE", "ZIPPER.ZIP")

DELIVERY = ("ND0A19.TIC", "NODEDIFF.A19", fx.payload("nodediff.a19", 3100),
            "Nodediff, day 19", ("Nodediff for day 19.",))
LATER = ("NT0001.TIC", "NEWTOOL.ZIP", fx.payload("newtool", 2200),
         "New tool", ())


def entries(order=ORDER):
    out = []
    for i, name in enumerate(order):
        mask = fx.MASK_EXTENDED if name in DESCRIBED else 0
        out.append(fx.ListEntry(fx.aligned(name) if i % 2 else name,
                                f"Old {name}", "01/05/94", "Sysop", 1, i,
                                1, 1, mask, DAY + 86400 * i, 1000 + i))
    return out


def ext_bytes():
    recs = [fx.ext_record_bytes(fx.aligned(n), t) for n, t in DESCRIBED.items()]
    # Text of a file no longer listed, with bytes behind its NUL.
    recs.insert(1, fx.ext_record_bytes("GONE    .ZIP", "Long gone.",
                                       fx.config_junk))
    return b"".join(recs)


def ini(t):
    return fx.crlf(["[GENERAL]", f"TICDIR {t.inbound}", "ALLOWOVERWRITE No",
                    "[OPTIONS]", "REPLACES Yes", "[LINKS]", "1:2/3 PW",
                    "[AREAS]", f"{LISTING} {AREA}"])


def ticket(d, replaces):
    ticket_name, filename, _, desc, ldesc = d
    return fx.crlf([f"Area {AREA}", f"File {filename}", f"Desc {desc}",
                    "From 1:2/3", "Pw PW",
                    *(f"LDesc {line}" for line in ldesc),
                    *(f"Replaces {r}" for r in replaces)])


def old_file(order, name):
    return fx.payload(name.lower(), 1000 + order.index(name))


def build(root, binary, order=ORDER, replaces=("NODEDIFF.A*",)):
    """The tree with the old entries `order` and the delivery's Replaces
    lines `replaces`; returns it, its listing's bytes and inode."""
    t = fx.BbsTree(root, binary)
    files = {n: old_file(order, n) for n in order}
    t.add_area(AREA, LISTING, "nodelist", entries(order), files=files,
               ext=ext_bytes())
    for d in (DELIVERY, LATER):
        t.deliver(d[0], AREA, d[1], d[2], d[3], d[4])
    t.build()
    with open(os.path.join(t.prog, "QEL-TIC.INI"), "wb") as f:
        f.write(ini(t))
    for d, rep in ((DELIVERY, replaces), (LATER, ())):
        with open(os.path.join(t.inbound, d[0]), "wb") as f:
            f.write(ticket(d, rep))
    area = t.areas[AREA]
    for name in files:
        os.utime(area.bbsdir + name, (OLD, OLD))
    held = os.path.join(t.root, "held")
    os.mkdir(held)
    for name in (LATER[0], LATER[1]):
        os.rename(os.path.join(t.inbound, name), os.path.join(held, name))
    before = fx.read_file(t.listing_path(AREA))
    ino = os.stat(t.listing_path(AREA)).st_ino
    return t, before, ino


def release(t):
    held = os.path.join(t.root, "held")
    for name in (LATER[0], LATER[1]):
        os.rename(os.path.join(held, name), os.path.join(t.inbound, name))


def cut_file(t):
    return os.path.join(t.data, f".{LISTING}.DIR.qel-tic-cut")


def judge(t, before, ino, final, v):
    """final: after the rerun and the later delivery."""
    area = t.areas[AREA]
    path = t.listing_path(AREA)
    if os.stat(path).st_ino != ino:
        v.broken.append("listing replaced by another file (not cut in place)")
    rec = fx.LISTING_RECORD
    old_raw = {fx.plain(fx.ListEntry.unpack(before[i:i + rec]).filename):
               before[i:i + rec] for i in range(rec, len(before), rec)}
    now = fx.read_listing(path)
    counted = now.counted()
    raws = now.raw_records[1:1 + len(counted)]
    names = [fx.plain(e.filename) for e in counted]
    delivered = [DELIVERY] + ([LATER] if final else [])
    mid_cut = not final and os.path.exists(cut_file(t))
    if now.raw_records[0][:136] != before[:136]:
        v.broken.append("listing header fields before its time stamp changed")
    if not mid_cut:
        # Every entry the ticket does not name is there once, untouched and
        # in order; a named one is there untouched or gone.
        kept = [n for n in names if n in old_raw]
        want = [n for n in ORDER if n in KEPT or (not final and n in kept)]
        if kept != want:
            v.broken.append(f"listing counts {names}, old entries should be "
                            f"{want}")
        for n, r in zip(names, raws):
            if n in old_raw and r != old_raw[n]:
                v.broken.append(f"entry {n} changed")
        for n in names:
            if n not in old_raw and n not in (DELIVERY[1], LATER[1]):
                v.broken.append(f"unexpected entry {n} counted")
        for d in delivered:
            c = names.count(d[1])
            if c > 1 or (final and c != 1):
                v.broken.append(f"{d[1]} counted {c} times")
    # Files: the kept ones and the old files of other names stay whole;
    # the deliveries are in inbound or filed intact.
    for i, n in enumerate(ORDER):
        data = fx.read_file(area.bbsdir + n)
        want = fx.payload(n.lower(), 1000 + i)
        if n in KEPT and data != want:
            v.lost.append((n, f"kept file {n} removed or changed"))
        elif n in RETIRED and data is not None and data != want:
            v.broken.append(f"retired file {n} changed")
        elif n in RETIRED and final and data is not None:
            v.broken.append(f"retired file {n} still there after the rerun")
    for d in (DELIVERY, LATER):
        inb = fx.read_file(os.path.join(t.inbound, d[1]))
        held = fx.read_file(os.path.join(t.root, "held", d[1]))
        placed = fx.read_file(area.bbsdir + d[1])
        if d[2] not in (inb, held, placed):
            v.lost.append((d[1], f"{d[1]} neither waiting nor filed intact"))
        if inb is None and held is None and not mid_cut and \
                d[1] not in names:
            v.broken.append(f"{d[1]} left inbound before it was counted")
        tic = os.path.exists(os.path.join(t.inbound, d[0]))
        if final and inb is not None:
            v.broken.append(f"{d[1]} still waits after the rerun")
        elif final and tic:
            # As in the other scenarios: cut between the two deletions.
            v.notes.append("ticket of a filed file left behind by a cut "
                           "between the deletions")
    if final and not mid_cut and names != [n for n in ORDER if n in KEPT] + \
            [DELIVERY[1], LATER[1]]:
        v.broken.append(f"after the rerun the listing counts {names}")
    if final and os.path.exists(cut_file(t)):
        v.broken.append("cut file left beside the listing")
    judge_ext(t, final, v)


def judge_ext(t, final, v, waits=False, retired=RETIRED):
    """The .EXT after a run: the other files' records byte-identical and in
    order; once final, the retired entries' texts gone and the delivery's
    there once. waits: the run said it could not complete the removal, so
    neither need be done yet."""
    done = final and not waits
    gone = [n for n in retired if n in DESCRIBED]
    ext = fx.read_ext(t.ext_path(AREA))
    old_ext = fx.parse_ext(ext_bytes())
    if ext is None or ext.problem:
        v.broken.append("the .EXT file is gone or does not parse")
        return
    others = [r.raw for r in ext.records
              if fx.plain(r.name) not in (DELIVERY[1], *gone)]
    want = [r.raw for r in old_ext.records if fx.plain(r.name) not in gone]
    if others != want:
        v.broken.append(".EXT records of other files changed, lost or "
                        "reordered")
    left = [r for r in ext.records if fx.plain(r.name) in gone]
    if done and left:
        v.broken.append("the retired entry's .EXT record is still there")
    mine = [r for r in ext.records if fx.plain(r.name) == DELIVERY[1]]
    if len(mine) > 1 or (done and len(mine) != 1):
        v.broken.append(f"{len(mine)} .EXT records of {DELIVERY[1]}")


def run_point(root, binary, call=None, fault=None):
    """One tree killed at `call` ((name, n), or None for a clean run), or
    that call failed with errno `fault`, run again, then the later delivery;
    returns (tree, point, verdict, fired)."""
    t, before, ino = build(root, binary)
    what = f"{fault} " if fault else "kill "
    point = "replaces " + (f"{what}{call[0]}#{call[1]}" if call else
                           "baseline")
    v = Verdict()
    fired = None
    if call:
        name, n = call
        act = f"error={fault}" if fault else "signal=SIGKILL"
        rc, out = t.run(["strace", "-f", "-qq", "-o", os.devnull,
                         "-e", f"trace={name}",
                         "-e", f"inject={name}:{act}:when={n}"],
                        timeout=RUN_TIMEOUT)
        if fault:
            # A failed call is said, and the run ends with the status of a
            # run that met a failure of the host.
            if rc != 4 or "Could not " not in out:
                v.broken.append(f"run under the fault ended with {rc}, "
                                f"saying: {out[-300:]}")
        else:
            fired = rc in (-9, 137)
        if rc is None:
            v.broken.append("hung")
        judge_into(t, before, ino, False, v, "after fault" if fault else
                   "after kill")
    rc, out = t.run(timeout=RUN_TIMEOUT)
    if rc != 0:
        v.broken.append(f"rerun exited with {rc}: {out[-300:]}")
    if not call:
        for want in ("Removed NODEDIFF.A05, replaced by NODEDIFF.A19",
                     "Removed NODEDIFF.A12, replaced by NODEDIFF.A19"):
            if want not in out:
                v.broken.append(f"clean run lacks {want!r}: {out[-300:]}")
    judge_into(t, before, ino, False, v, "after rerun")
    release(t)
    rc, out = t.run(timeout=RUN_TIMEOUT)
    if rc != 0:
        v.broken.append(f"later run exited with {rc}: {out[-300:]}")
    judge_into(t, before, ino, True, v, "after the later delivery")
    return t, point, v, fired


def judge_into(t, before, ino, final, v, label):
    w = Verdict()
    judge(t, before, ino, final, w)
    v.merge(w, label)


def count_calls(root, binary, kill_calls, parse_summary, **shape):
    t, _, _ = build(root, binary, **shape)
    summary = os.path.join(t.root, "count.txt")
    rc, _ = t.run(["strace", "-f", "-c", "-o", summary])
    counts = parse_summary(fx.read_file(summary).decode())
    shutil.rmtree(t.root, ignore_errors=True)
    return rc, {n: c for n, c in counts.items() if n in kill_calls}
