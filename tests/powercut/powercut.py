#!/usr/bin/env python3
"""Helpers for powercut.sh: the BBS tree it runs on, where to cut the run,
and the judgement of what a power cut left on the disk.

    powercut.py layout ROOT BINARY
    powercut.py killpoint STRACE_LOG CUT          -> "SYSCALL COUNT"
    powercut.py verify-run OUTPUT STRACE_LOG CUT
    powercut.py check ROOT CUT [--quiet] [--control]
    powercut.py payload PATH NAME SIZE

CUT names the moment of the power cut. The run files its four tickets in
two groups, one a listing: all four copies first, then NEWF's group (T1,
T3), then UPD's (T2, T4), each group's deletions in ticket order after its
header. "flushed" is right before the first listing is locked (every copy
in place and its directory flushed, no entry written); "deleted:N" right
after ticket N's deletions; "header:N" right before the header write of
ticket N's group (its entries written, the header not yet).
"""

import os
import re
import sys

sys.dont_write_bytecode = True   # keeps the source folder clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "sweep"))
import bbs_fixture as fx  # noqa: E402

DAY = 757728000
UPLOADER = fx.PROGRAM_UPLOADER
UPDATED = "Finished updating directory entry, removing old files"
# UPD's extended descriptions, kept under a spelling other than its
# listing's: T2's update renames the file to UPD.EXT first.
UPD_EXT_TEXTS = [("DAILY.ZIP", "The daily list."),
                 ("MONTHLY.ZIP", "The monthly list.\r\nBig.")]
UPD_EXT = b"".join(fx.ext_record_bytes(fx.aligned(n), text)
                   for n, text in UPD_EXT_TEXTS)
UPD_EXT_BEFORE = "upd.ext"


def scenario(root, binary=None):
    """Four deliveries in ticket order: T1 appends to NEWF, T2 replaces the
    middle entry of UPD in place, T3 appends to NEWF again, T4 appends to UPD
    and retires MONTHLY.ZIP by its Replaces line.

    Sizes are a few hundred KiB and not multiples of a page, so a copy cut
    short at any page or block boundary shows."""
    t = fx.BbsTree(root, binary, allow_overwrite=True)
    t.add_area("NEWFILES", "NEWF", "newf", [
        fx.ListEntry("README.TXT", "Read me", "01/05/94", "Sysop",
                     1, 3, 1, 1, 0, DAY, 1200),
        fx.ListEntry("RULES.TXT", "House rules", "01/06/94", "Sysop",
                     1, 7, 1, 1, 0, DAY + 86400, 800),
    ], files={"README.TXT": fx.payload("readme", 1200),
              "RULES.TXT": fx.payload("rules", 800)})
    t.add_area("UPDATES", "UPD", "upd", [
        fx.ListEntry("DAILY.ZIP", "Daily", "02/01/95", "Sysop",
                     2, 1, 1, 1, 0, DAY + 86400 * 30, 5000),
        fx.ListEntry("WEEKLY.ZIP", "Weekly, old", "02/02/95", "Sysop",
                     2, 4, 1, 1, 0, DAY + 86400 * 31, 70001),
        fx.ListEntry("MONTHLY.ZIP", "Monthly", "02/03/95", "Sysop",
                     2, 9, 1, 1, 0, DAY + 86400 * 32, 3000),
    ], files={"DAILY.ZIP": fx.payload("daily", 5000),
              "WEEKLY.ZIP": fx.payload("weekly-old", 70001),
              "MONTHLY.ZIP": fx.payload("monthly", 3000)},
        ext=UPD_EXT, ext_name=UPD_EXT_BEFORE)
    t.deliver("T1.TIC", "NEWFILES", "FIRST.ZIP",
              fx.payload("first", 307201), "First delivery")
    t.deliver("T2.TIC", "UPDATES", "WEEKLY.ZIP",
              fx.payload("weekly-new", 262147), "Weekly, new")
    t.deliver("T3.TIC", "NEWFILES", "THIRD.ZIP",
              fx.payload("third", 204803), "Third delivery")
    t.deliver("T4.TIC", "UPDATES", "MONTH02.ZIP",
              fx.payload("month02", 151559), "Monthly, new")
    return t


# Replaces lines honour only tickets checked against [LINKS].
REPLACES = {"T4.TIC": ["MONTHLY.ZIP"]}


def ticket_bytes(d):
    return fx.crlf([f"Area {d.area}", f"File {d.filename}", f"Desc {d.desc}",
                    "From 1:2/3", "Pw PW",
                    *(f"Replaces {r}" for r in REPLACES.get(d.ticket, []))])


def layout(root, binary):
    t = scenario(root, binary).build()
    with open(os.path.join(t.prog, "QEL-TIC.INI"), "wb") as f:
        f.write(fx.crlf(["[GENERAL]", f"TICDIR {t.inbound}",
                         "ALLOWOVERWRITE Yes", "[OPTIONS]", "REPLACES Yes",
                         "[LINKS]", "1:2/3 PW", "[AREAS]",
                         *(f"{a.listing} {tag}" for tag, a in t.areas.items())]))
    for d in t.deliveries:
        with open(os.path.join(t.inbound, d.ticket), "wb") as f:
            f.write(ticket_bytes(d))


# What stands on disk after each cut, by ticket number: done (entry counted,
# ticket and file gone), retired (what it retires retired: the whole group's
# retirements go under its listing's lock, before any of its tickets'
# deletions), entered (entry written), counted (entry within the header's
# count), placed (copy in place).
ALL = (1, 2, 3, 4)
STATES = {
    "flushed": dict(done=(), retired=(), entered=(), counted=(), placed=ALL),
    "deleted:1": dict(done=(1,), retired=(), entered=(1, 3), counted=(1, 3), placed=ALL),
    "deleted:3": dict(done=(1, 3), retired=(), entered=(1, 3), counted=(1, 3), placed=ALL),
    # T2 replaces in place: within the count even before the header.
    "header:2": dict(done=(1, 3), retired=(), entered=ALL, counted=(1, 2, 3), placed=ALL),
    "deleted:2": dict(done=(1, 3, 2), retired=(4,), entered=ALL, counted=ALL, placed=ALL),
    "deleted:4": dict(done=ALL, retired=(4,), entered=ALL, counted=ALL, placed=ALL),
}


def state(cut):
    if cut not in STATES:
        raise SystemExit(f"unknown cut {cut!r}")
    return STATES[cut]


def by_number(t, numbers):
    return [t.deliveries[n - 1] for n in numbers]


def is_header_write(call):
    _, sc, rest = call
    return sc == "pwrite64" and re.search(r", 144, 0\)", rest) is not None


def is_lock(call):
    """A listing's lock as it begins: its flock, taken before its POSIX lock."""
    _, sc, rest = call
    return (sc == "flock" and "LOCK_EX" in rest) or \
        (sc == "fcntl" and re.search(r"F_SETLKW?, \{l_type=F_WRLCK", rest) is not None)


# ------------------------------------------------------------------ trace

LINE = re.compile(r"^(\d+)\s+([a-z_0-9]+)\((.*)$")


def trace_calls(log):
    """(pid, syscall, rest of line) for every call the trace shows begun."""
    calls = []
    with open(log, encoding="latin-1") as f:
        for line in f:
            m = LINE.match(line)
            if m:
                calls.append((m.group(1), m.group(2), m.group(3)))
    return calls


def is_unlink_of(call, name):
    _, sc, rest = call
    return sc in ("unlink", "unlinkat") and f'/{name}"' in rest


def is_rename_to(call, name):
    _, sc, rest = call
    return sc in ("rename", "renameat", "renameat2") and f'/{name}"' in rest


def copied_line(d):
    return f"Finished copying file {d.filename}"


def is_said(call, text):
    _, sc, rest = call
    return sc in ("write", "writev") and rest.startswith("1, ") and text in rest


def killpoint(log, cut):
    """The call right after the moment named by the cut, as strace's
    per-name invocation number."""
    state(cut)
    deliveries = scenario("/").deliveries
    calls = trace_calls(log)
    # The last copy renamed into place: its lines are printed only with its
    # group's commit, after the listing's lock.
    said = [i for i, c in enumerate(calls)
            if is_rename_to(c, deliveries[-1].filename)]
    if not said:
        raise SystemExit(f"{log}: no copy of {deliveries[-1].filename} in the trace")
    pid = calls[said[0]][0]
    stage, _, n = cut.partition(":")

    def nth(i):
        c = calls[i]
        return c[1], sum(1 for x in calls[:i + 1] if x[0] == pid and x[1] == c[1])

    if stage == "flushed":
        # The lock itself, killed as it begins: every directory flushed.
        for i in range(said[0] + 1, len(calls)):
            if calls[i][0] == pid and is_lock(calls[i]):
                return nth(i)
        raise SystemExit(f"{log}: no listing lock after the copies")
    if stage == "header":
        # The header write of the ticket's group, killed as it begins.
        group = 1 if deliveries[int(n) - 1].area == deliveries[0].area else 2
        seen = 0
        for i in range(said[0] + 1, len(calls)):
            if calls[i][0] == pid and is_header_write(calls[i]):
                seen += 1
                if seen == group:
                    return nth(i)
        raise SystemExit(f"{log}: no header write for {cut}")
    d = deliveries[int(n) - 1]
    for i, c in enumerate(calls):
        if is_unlink_of(c, d.ticket) and c[2].rstrip().endswith("= 0"):
            rest = [j for j in range(i + 1, len(calls)) if calls[j][0] == c[0]]
            if not rest:
                raise SystemExit(f"{log}: nothing after the cut point {cut}")
            return nth(rest[0])
    raise SystemExit(f"{log}: the cut point {cut} is not in the trace")


def verify_run(output, log, cut):
    """The cut came where it was meant to: the lines said, the tickets
    deleted, the process killed."""
    st = state(cut)
    deliveries = scenario("/").deliveries
    faults = []
    with open(output, encoding="latin-1") as f:
        lines = f.read().splitlines()
    done = sum(1 for x in lines if x == UPDATED)
    # A ticket's lines come as one block, in ticket order, once it and every
    # ticket before it are through: at a cut some filed tickets' lines may
    # still be held, never more than those filed shown.
    want = len(st["done"])
    if done > want:
        faults.append(f"output shows {done} \"{UPDATED}\" lines, "
                      f"at most {want} expected")
    for d in deliveries[:done]:
        if not any(x.startswith(copied_line(d)) for x in lines):
            faults.append(f"output lacks \"{copied_line(d)}\"")
    for x in lines:
        if x.startswith("Could not"):
            faults.append(f"output: {x}")
    with open(log, encoding="latin-1") as f:
        text = f.read()
    if "+++ killed by SIGKILL" not in text:
        faults.append("the trace does not show the kill")
    calls = trace_calls(log)
    for i, d in enumerate(deliveries):
        deleted = any(is_unlink_of(c, d.ticket) for c in calls)
        if deleted != (i + 1 in st["done"]):
            faults.append(f"{d.ticket} {'deleted' if deleted else 'not deleted'} "
                          "before the cut")
    return faults


# ------------------------------------------------------------------ check

def check(root, cut):
    """What a power cut left, as (holds, what should) pairs."""
    st = state(cut)
    t = scenario(root)
    done = by_number(t, st["done"])
    entered = by_number(t, st["entered"])
    counted = by_number(t, st["counted"])
    placed = by_number(t, st["placed"])
    retired_by = by_number(t, st["retired"])
    waiting = [d for d in t.deliveries if d not in done]
    res = []

    def expect(ok, msg):
        res.append((bool(ok), msg))

    for tag, area in t.areas.items():
        path = t.listing_path(tag)
        try:
            lst = fx.read_listing(path)
        except (OSError, fx.FixtureError) as e:
            expect(False, f"{area.listing}.DIR readable ({e})")
            continue
        # Replacements in place, new entries behind in ticket order; those
        # behind the header's count are written but not yet counted.
        want = list(area.entries)
        behind = 0
        for d in entered:
            if d.area != tag:
                continue
            names = [fx.plain(e.filename) for e in want]
            if d.filename in names:
                want[names.index(d.filename)] = d
            else:
                want.append(d)
                behind += d not in counted
        for d in retired_by:
            if d.area != tag:
                continue
            for gone in REPLACES.get(d.ticket, []):
                want = [w for w in want if not isinstance(w, fx.ListEntry)
                        or fx.plain(w.filename) != gone]
                got = fx.read_file(area.bbsdir + gone)
                expect(got is None, f"{gone}, retired by {d.ticket}, removed "
                       f"from {area.listing}'s directory"
                       + ("" if got is None else f"; found {size_of(got)}"))
        cut = os.path.join(t.data, f".{area.listing}.DIR.qel-tic-cut")
        expect(not os.path.exists(cut), f"no cut file left beside "
               f"{area.listing}.DIR")
        expect(lst.trailing == 0,
               f"{area.listing}.DIR has no torn record "
               f"({lst.trailing} stray bytes)")
        expect(len(lst.entries) == len(want),
               f"{area.listing}.DIR holds {len(want)} entries "
               f"(found {len(lst.entries)})")
        # No undercount allowed: the header is flushed before the deletions.
        expect(lst.count == len(want) - behind,
               f"{area.listing}.DIR header counts {len(want) - behind} "
               f"(counts {lst.count})")
        stage, _, n = cut.partition(":")
        cut_before_header = stage == "header" and t.deliveries[int(n) - 1].area == tag
        if cut_before_header:
            # The group's entries are flushed before its header.
            head = fx.listing_bytes(area.entries)[:fx.LISTING_RECORD]
            expect(lst.raw_records[0] == head,
                   f"{area.listing}.DIR header as before, not yet written")
        # The header's time follows every filed entry before its ticket goes.
        for d in done:
            if d.area == tag:
                got = [e for e in lst.entries
                       if e.filename == fx.aligned(d.filename)]
                ok = got and lst.header.daten >= got[0].daten
                expect(ok, f"{area.listing}.DIR header's time covers "
                           f"{d.filename}'s entry" +
                       ("" if ok else f"; header {lst.header.daten}, entry "
                        f"{got[0].daten if got else None}"))
        for i, w in enumerate(want):
            got = lst.entries[i] if i < len(lst.entries) else None
            if isinstance(w, fx.Delivery):
                # Written in the BBS's aligned form.
                ok = (got is not None and got.filename == fx.aligned(w.filename)
                      and got.numbytes == len(w.data)
                      and got.description == w.desc
                      and got.upby == UPLOADER)
                expect(ok, f"{area.listing}.DIR entry {i + 1} is the new "
                           f"{w.filename} ({len(w.data)} bytes, {w.desc!r})"
                           + ("" if ok else f"; found {describe(got)}"))
            else:
                expect(got == w, f"{area.listing}.DIR entry {i + 1} "
                                 f"({w.filename}) unchanged"
                       + ("" if got == w else f"; found {describe(got)}"))

    # UPD.EXT, renamed to its listing's spelling by T2's update before it
    # writes anything: the rename is flushed by then.
    upd = t.areas["UPDATES"]
    renamed = any(d.area == "UPDATES" for d in entered)
    names = sorted(n for n in os.listdir(t.data) if n.upper() == "UPD.EXT")
    want_name = "UPD.EXT" if renamed else UPD_EXT_BEFORE
    expect(names == [want_name],
           f"{upd.listing}'s extended descriptions under {want_name} alone"
           + ("" if names == [want_name] else f"; found {names}"))
    # Less the records of the names a filed delivery retired.
    retired = {g for d in retired_by if d.area == "UPDATES"
               for g in REPLACES.get(d.ticket, [])}
    want_ext = b"".join(
        fx.ext_record_bytes(fx.aligned(n), text) for n, text in UPD_EXT_TEXTS
        if n not in retired)
    got = fx.read_file(t.data + want_name)
    expect(got == want_ext, f"{want_name} holds its records"
           + (f", less those of {', '.join(sorted(retired))}" if retired else
              " unchanged")
           + ("" if got == want_ext else f"; found {size_of(got)}"))

    for d in placed:
        area = t.areas[d.area]
        got = fx.read_file(area.bbsdir + d.filename)
        expect(got == d.data,
               f"{d.filename} in {area.listing}'s directory holds the "
               f"{len(d.data)} delivered bytes"
               + ("" if got == d.data else f"; found {size_of(got)}"))
        tmps = [n for n in os.listdir(area.bbsdir)
                if n.startswith(f".{d.filename}.")
                and n.endswith(".qel-tic-tmp")]
        expect(not tmps, f"no temporary copy of {d.filename} left"
               + ("" if not tmps else f"; found {tmps}"))

    for d in done:
        expect(fx.read_file(os.path.join(t.inbound, d.filename)) is None,
               f"inbound {d.filename} removed")
        expect(fx.read_file(os.path.join(t.inbound, d.ticket)) is None,
               f"{d.ticket} removed")

    for d in waiting:
        area = t.areas[d.area]
        got = fx.read_file(os.path.join(t.inbound, d.filename))
        expect(got == d.data, f"{d.ticket}'s {d.filename} still whole in "
                              "inbound" + ("" if got == d.data else
                                           f"; found {size_of(got)}"))
        expect(fx.read_file(os.path.join(t.inbound, d.ticket))
               == ticket_bytes(d),
               f"{d.ticket} still whole in inbound")
        if d not in placed:
            old = area.files.get(d.filename)
            got = fx.read_file(area.bbsdir + d.filename)
            expect(got == old, f"{d.filename} in {area.listing}'s directory "
                               "untouched" + ("" if got == old else
                                              f"; found {size_of(got)}"))
    return res


def describe(e):
    if e is None:
        return "nothing"
    if e == fx.ListEntry():
        return "a record of zeros"
    return f"{e.filename!r}, {e.numbytes} bytes, {e.description!r}"


def size_of(data):
    if data is None:
        return "no file"
    if not data:
        return "an empty file"
    return f"{len(data)} bytes" + (", all zero" if not any(data) else
                                   ", other bytes")


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "layout" and len(argv) == 4:
        layout(argv[2], argv[3])
        return 0
    if cmd == "killpoint" and len(argv) == 4:
        name, count = killpoint(argv[2], argv[3])
        print(name, count)
        return 0
    if cmd == "verify-run" and len(argv) == 5:
        faults = verify_run(argv[2], argv[3], argv[4])
        for f in faults:
            print(f"    FAULT  {f}")
        return 1 if faults else 0
    if cmd == "check" and len(argv) >= 4 and \
            set(argv[4:]) <= {"--quiet", "--control"}:
        quiet = "--quiet" in argv[4:]
        # A control run is meant to fail: what it misses is a finding there,
        # and a reader must not take it for a fault of the program.
        control = "--control" in argv[4:]
        bad_word = "fails, as expected:" if control else "FAULT "
        res = check(argv[2], argv[3])
        bad = [m for ok, m in res if not ok]
        for ok, m in res:
            if not ok or not quiet:
                print(f"    {'ok    ' if ok else bad_word} {m}")
        held = f"    {len(res) - len(bad)} of {len(res)} checks hold"
        if control and bad:
            held += f"; the failures ({len(bad)}) are this control's expected result"
        elif control:
            held += "; a control should have failed some"
        print(held)
        return 1 if bad else 0
    if cmd == "payload" and len(argv) == 5:
        with open(argv[2], "wb") as f:
            f.write(fx.payload(argv[3], int(argv[4])))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
