#!/usr/bin/env python3
"""The sweep's judge against hand-made end states: each one a listing and
inbound directory as a faulty or a sound program could leave them.

A judge that passes a broken tree hides every fault the sweep provokes, so
crash_sweep.py runs these before it starts.
"""

import os
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bbs_fixture as fx  # noqa: E402
from invariants import check_tree, expect_of  # noqa: E402

OLD = [fx.ListEntry("ZIPPER.ZIP", "Zipper", "03/01/95", "Sysop", numbytes=9),
       fx.ListEntry("UNARJ.EXE", "Unarj", "03/03/95", "Sysop", numbytes=7)]
NEW_DATA = fx.payload("new.zip", 700)


def ours(numbytes=len(NEW_DATA), desc="New tool", name="NEW     .ZIP"):
    return fx.ListEntry(name, desc, "12/24/25", fx.PROGRAM_UPLOADER,
                        ownerusr=1, daten=1, numbytes=numbytes)


def junk(name):
    return fx.ListEntry(name, "", "", "")


def listing(records, count=None, tail=b""):
    return fx.listing_bytes(records, count=count) + tail


# An append made at the end of a torn record: on the grid the BBS reads the
# torn bytes and the start of the entry as one record.
OFF_GRID = listing(OLD) + ours().pack()[:64] + ours().pack()

# (what the state is, the listing's bytes, delivery filed and its ticket
#  gone, final, the failure the judge must report or None)
CASES = [
    ("filed and counted", listing(OLD + [ours()]), True, True, None),
    ("a stale record and torn bytes behind the count are harmless",
     listing(OLD + [ours(), junk("STALE.ZIP")], 3, b"\x80" * 50), True, True,
     None),
    ("the same name again behind the count is harmless",
     listing(OLD + [ours(), ours()], 3), True, True, None),
    ("still waiting with its ticket, mid-run", listing(OLD), False, False,
     None),
    ("still waiting after a clean rerun", listing(OLD), False, True,
     "not completed by a clean rerun"),
    ("ticket gone, entry written behind the count",
     listing(OLD + [junk("OTHER.ZIP"), ours()], 2), True, True,
     "removed before it was filed and counted"),
    ("entry written off the grid", OFF_GRID, True, True,
     "removed before it was filed and counted"),
    ("header counts a record that is not there",
     listing(OLD + [ours()], 4), True, True, "only 3 whole ones"),
    ("header counts a torn record",
     listing(OLD + [ours()], 4, b"\xff" * 100), True, True,
     "only 3 whole ones"),
    ("counted twice", listing(OLD + [ours(), ours()]), True, True,
     "counts ['NEW.ZIP'] more than once"),
    ("counted twice, aligned and plain",
     listing(OLD + [ours(), ours(name="NEW.ZIP")]), True, True,
     "counts ['NEW.ZIP'] more than once"),
    ("written in the plain form", listing(OLD + [ours(name="NEW.ZIP")]), True,
     True, "filename 'NEW.ZIP', not 'NEW     .ZIP'"),
    ("counted entry of another length", listing(OLD + [ours(numbytes=9)]),
     True, True, "numbytes 9, not 700"),
    ("counted entry with another description",
     listing(OLD + [ours(desc="X")]), True, True, "description 'X'"),
    ("old entry pushed behind the count",
     listing(OLD[:1] + [ours(), OLD[1]], 2), True, True,
     "old entry UNARJ.EXE changed or no longer counted"),
    ("a name nobody delivered counted",
     listing(OLD + [ours(), junk("OTHER.ZIP")]), True, True,
     "unexpected entry 'OTHER.ZIP'"),
]


def judge(raw, done, final):
    root = fx.make_root("qtsinv")
    try:
        t = fx.BbsTree(root, None)
        t.add_area("UTILS", "UTIL", "util", OLD, {"ZIPPER.ZIP": b"z" * 9})
        d = t.deliver("NT0001.TIC", "UTILS", "NEW.ZIP", NEW_DATA, "New tool")
        t.build()
        exp = expect_of(t)
        with open(t.listing_path("UTILS"), "wb") as f:
            f.write(raw)
        if done:
            with open(t.areas["UTILS"].bbsdir + d.filename, "wb") as f:
                f.write(d.data)
            os.remove(os.path.join(t.inbound, d.filename))
            os.remove(os.path.join(t.inbound, d.ticket))
        return check_tree(t, exp, final)
    finally:
        shutil.rmtree(root)


def main():
    failed = []
    for what, raw, done, final, want in CASES:
        v = judge(raw, done, final)
        said = [m for _, m in v.lost] + v.broken
        if want is None and said:
            failed.append(f"{what}: judged broken: {said}")
        elif want is not None and not any(want in m for m in said):
            failed.append(f"{what}: {want!r} not reported, only {said}")
    for m in failed:
        print(f"FAIL judge: {m}")
    if not failed:
        print(f"judge self-test passed ({len(CASES)} states)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
