#!/usr/bin/env python3
"""The sweep's judge against hand-made end states: each one a listing, its
.EXT file and the inbound directory as a faulty or a sound program could
leave them.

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

DESCRIBED = fx.MASK_EXTENDED
OLD = [fx.ListEntry("ZIPPER.ZIP", "Zipper", "03/01/95", "Sysop", numbytes=9,
                    mask=DESCRIBED),
       fx.ListEntry("UNARJ.EXE", "Unarj", "03/03/95", "Sysop", numbytes=7,
                    mask=DESCRIBED)]
NEW_DATA = fx.payload("new.zip", 700)
NEW_LDESC = ("A new tool.", "  Second\tline  ")
NEW_TEXT = fx.ext_text(NEW_LDESC)
UNARJ_DATA = fx.payload("unarj.exe", 500)

# The .EXT as the BBS left it: a record with bytes behind its name's NUL, a
# record of a file no longer listed, and an append cut short at the end.
ZIPPER_REC = fx.ext_record_bytes("ZIPPER.ZIP", "Zips.", fx.config_junk)
GONE_REC = fx.ext_record_bytes("GONE    .ZIP", "Long gone.\r\n\x80\xff")
UNARJ_REC = fx.ext_record_bytes("UNARJ   .EXE", "Unpacks ARJ.")
TAIL = fx.ext_record_bytes("HALF    .ZIP", "Half")[:17]
EXT_BEFORE = ZIPPER_REC + GONE_REC + UNARJ_REC + TAIL
NEW_REC = fx.ext_record_bytes("NEW     .ZIP", NEW_TEXT)
# An append cuts the torn tail off before it writes.
EXT_DONE = ZIPPER_REC + GONE_REC + UNARJ_REC + NEW_REC
EXT_STRIPPED = ZIPPER_REC + GONE_REC + TAIL


def ours(numbytes=len(NEW_DATA), desc="New tool", name="NEW     .ZIP",
         mask=DESCRIBED):
    return fx.ListEntry(name, desc, "12/24/25", fx.PROGRAM_UPLOADER,
                        ownerusr=1, mask=mask, daten=1, numbytes=numbytes)


UNARJ_NEW = fx.ListEntry("UNARJ   .EXE", "Unarj 2", "12/24/25",
                         fx.PROGRAM_UPLOADER, ownerusr=1, daten=1,
                         numbytes=len(UNARJ_DATA))
STRIPPED = [OLD[0], UNARJ_NEW]


def junk(name):
    return fx.ListEntry(name, "", "", "")


def listing(records, count=None, tail=b"", daten=1):
    return fx.listing_bytes(records, fx.ListEntry(daten=daten),
                            count=count) + tail


# An append made at the end of a torn record: on the grid the BBS reads the
# torn bytes and the start of the entry as one record.
OFF_GRID = listing(OLD) + ours().pack()[:64] + ours().pack()

# The deliveries a state is judged for: a new file with LDesc lines, and a
# described file replaced by a ticket without any.
NEW = ("NT0001.TIC", "UTILS", "NEW.ZIP", NEW_DATA, "New tool", NEW_LDESC)
STRIP = ("UN0002.TIC", "UTILS", "UNARJ.EXE", UNARJ_DATA, "Unarj 2", ())
# A second new file of the same listing, committed in one group with NEW.
TWO_DATA = fx.payload("two.zip", 300)
TWO = ("NT0002.TIC", "UTILS", "TWO.ZIP", TWO_DATA, "Two", ())
GROUP = [NEW, TWO]


def two():
    return fx.ListEntry("TWO     .ZIP", "Two", "12/24/25", fx.PROGRAM_UPLOADER,
                        ownerusr=1, daten=1, numbytes=len(TWO_DATA))


def state(what, listing_bytes, want=None, ext=EXT_DONE, delivery=NEW,
          done=True, final=True, placed=None, also=None):
    """What the state is, the listing's and .EXT's bytes, the delivery,
    whether its copy is in place (by default: when done), whether its
    inbound file and ticket are gone, whether the state is the one a clean
    run ends in, the failure the judge must report, or None, and another
    file (name, bytes) in the data directory."""
    return (what, listing_bytes, ext, delivery,
            done if placed is None else placed, done, final, want, also)


CASES = [
    state("filed and counted", listing(OLD + [ours()])),
    state("a stale record and torn bytes behind the count are harmless",
          listing(OLD + [ours(), junk("STALE.ZIP")], 3, b"\x80" * 50)),
    state("the same name again behind the count is harmless",
          listing(OLD + [ours(), ours()], 3)),
    state("untouched, mid-run", listing(OLD), ext=EXT_BEFORE, done=False,
          final=False),
    state("text appended, its entry not yet written, mid-run", listing(OLD),
          done=False, final=False),
    state("still waiting after a clean rerun", listing(OLD),
          "not completed by a clean rerun", done=False),
    state("ticket gone, entry written behind the count",
          listing(OLD + [junk("OTHER.ZIP"), ours()], 2),
          "removed before it was filed and counted"),
    state("a group filed and counted", listing(OLD + [ours(), two()]),
          delivery=GROUP),
    state("a group's entries written, its header not yet, mid-run",
          listing(OLD + [ours(), two()], 2), delivery=GROUP, placed=True,
          done=False, final=False),
    # Deletions moved before the group's header.
    state("a group's tickets gone, its entries behind the count",
          listing(OLD + [ours(), two()], 2),
          "removed before it was filed and counted", delivery=GROUP),
    state("a group's header counting its first entry only, both tickets gone",
          listing(OLD + [ours(), two()], 3),
          "TWO.ZIP: inbound file or ticket removed before it was filed and counted",
          delivery=GROUP),
    state("entry written off the grid", OFF_GRID,
          "removed before it was filed and counted"),
    state("header counts a record that is not there",
          listing(OLD + [ours()], 4), "only 3 whole ones"),
    state("header counts a torn record",
          listing(OLD + [ours()], 4, b"\xff" * 100), "only 3 whole ones"),
    state("counted twice", listing(OLD + [ours(), ours()]),
          "counts ['NEW.ZIP'] more than once"),
    state("counted twice, aligned and plain",
          listing(OLD + [ours(), ours(name="NEW.ZIP")]),
          "counts ['NEW.ZIP'] more than once"),
    state("written in the plain form", listing(OLD + [ours(name="NEW.ZIP")]),
          "filename 'NEW.ZIP', not 'NEW     .ZIP'"),
    state("counted entry of another length",
          listing(OLD + [ours(numbytes=9)]), "numbytes 9, not 700"),
    state("counted entry with another description",
          listing(OLD + [ours(desc="X")]), "description 'X'"),
    state("entry written without the mask of its text",
          listing(OLD + [ours(mask=0)]), "mask 0, not 2048"),
    state("old entry pushed behind the count",
          listing(OLD[:1] + [ours(), OLD[1]], 2),
          "old entry UNARJ.EXE changed or no longer counted"),
    state("a name nobody delivered counted",
          listing(OLD + [ours(), junk("OTHER.ZIP")]),
          "unexpected entry 'OTHER.ZIP'"),
    state("entry written, its text never appended",
          listing(OLD + [ours()]), "NEW.ZIP counted as described, with 0",
          ext=EXT_BEFORE, placed=True, done=False, final=False),
    state("filed with text that was never delivered",
          listing(OLD + [ours()]), "never delivered",
          ext=ZIPPER_REC + GONE_REC + UNARJ_REC +
          fx.ext_record_bytes("NEW     .ZIP", "Old words")),
    state("text there under the aligned and the plain name",
          listing(OLD + [ours()]), "2 .EXT records of NEW.ZIP",
          ext=EXT_DONE + fx.ext_record_bytes("NEW.ZIP", NEW_TEXT)),
    state("another file's record dropped", listing(OLD + [ours()]),
          "records of other files changed",
          ext=ZIPPER_REC + UNARJ_REC + NEW_REC),
    state("other files' records reordered", listing(OLD + [ours()]),
          "records of other files changed",
          ext=GONE_REC + ZIPPER_REC + UNARJ_REC + NEW_REC),
    # A rewrite that builds records anew instead of copying their bytes.
    state("another file's record rebuilt", listing(OLD + [ours()]),
          "records of other files changed",
          ext=fx.ext_record_bytes("ZIPPER.ZIP", "Zips.") + GONE_REC +
          UNARJ_REC + NEW_REC),
    state("a listed file's text dropped", listing(OLD + [ours()]),
          "ZIPPER.ZIP counted as described, with 0",
          ext=GONE_REC + UNARJ_REC + NEW_REC),
    state("the .EXT ends in a record cut short", listing(OLD + [ours()]),
          "cut short", ext=EXT_DONE + NEW_REC[:20]),
    state("the .EXT no longer parses", listing(OLD + [ours()]),
          "no longer parses", ext=EXT_DONE + b"X" * 13 + b"\xff\xff"),
    state("the .EXT gone", listing(OLD + [ours()]), ".EXT file removed",
          ext=None),
    state("replaced without LDesc, its text not yet removed, mid-run",
          listing(STRIPPED), ext=EXT_BEFORE, delivery=STRIP, placed=True,
          done=False, final=False),
    state("replaced without LDesc, its text left after the run",
          listing(STRIPPED), "still 1 .EXT records", ext=EXT_BEFORE,
          delivery=STRIP),
    state("replaced without LDesc and its text removed", listing(STRIPPED),
          ext=EXT_STRIPPED, delivery=STRIP),
    state("ticket gone, the old described entry still counted", listing(OLD),
          "the old entry still counted", ext=EXT_BEFORE, delivery=STRIP),
    state("text removed while the entry still points at it", listing(OLD),
          "UNARJ.EXE counted as described, with 0", ext=EXT_STRIPPED,
          delivery=STRIP, done=False, final=False),
    state("replaced without LDesc, the entry still describing it",
          listing([OLD[0], fx.replace(UNARJ_NEW, mask=DESCRIBED)]),
          "mask 2048, not 0", delivery=STRIP, ext=EXT_BEFORE, placed=True,
          done=False, final=False),
    state("the header's time behind the entry of a filed ticket",
          listing(OLD + [ours()], daten=0), "header's time 0 is behind"),
    state("the header's time behind, mid-run, the ticket still there",
          listing(OLD + [ours()], daten=0), placed=True, done=False,
          final=False),
    state("the .EXT under two spellings", listing(OLD + [ours()]),
          ".EXT under 2 spellings", also=("util.ext", b"")),
    state("the .EXT of another spelling after a clean run",
          listing(OLD + [ours()]), "still named util.ext", ext=None,
          also=("util.ext", EXT_DONE)),
    state("the .EXT of another spelling mid-run", listing(OLD),
          ext=None, also=("util.ext", EXT_BEFORE), done=False, final=False),
]


def judge(raw, ext, delivery, placed, done, final, also):
    root = fx.make_root("qtsinv")
    try:
        t = fx.BbsTree(root, None)
        t.add_area("UTILS", "UTIL", "util", OLD, {"ZIPPER.ZIP": b"z" * 9},
                   ext=EXT_BEFORE)
        group = delivery if isinstance(delivery, list) else [delivery]
        delivered = [t.deliver(*one) for one in group]
        t.build()
        exp = expect_of(t)
        with open(t.listing_path("UTILS"), "wb") as f:
            f.write(raw)
        if ext is None:
            os.remove(t.ext_path("UTILS"))
        else:
            with open(t.ext_path("UTILS"), "wb") as f:
                f.write(ext)
        if also:
            with open(t.data + also[0], "wb") as f:
                f.write(also[1])
        for d in delivered:
            if placed:
                with open(t.areas["UTILS"].bbsdir + d.filename, "wb") as f:
                    f.write(d.data)
            if done:
                os.remove(os.path.join(t.inbound, d.filename))
                os.remove(os.path.join(t.inbound, d.ticket))
        return check_tree(t, exp, final)
    finally:
        shutil.rmtree(root)


def main():
    failed = []
    for what, raw, ext, delivery, placed, done, final, want, also in CASES:
        v = judge(raw, ext, delivery, placed, done, final, also)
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
