"""Judges a BBS tree that qel-tic has run over, against what the tree held
before: nothing delivered lost or filed twice, the listings whole where the
BBS reads them, and every entry that says it has an extended description
backed by exactly its one record in the .EXT file beside the listing.

A state is judged either as one a crash or fault may leave (final=False) or
as the state after a clean run (final=True), where every filable ticket
must be done.
"""

import os
from dataclasses import dataclass, field

import bbs_fixture as fx


@dataclass
class Expect:
    """What the tree held before any run, for judging every later state."""
    listings: dict            # area tag -> fx.Listing as written
    exts: dict                # area tag -> fx.ExtFile as written, or None
    bbsfiles: dict            # area tag -> {name: bytes} as written
    filed: list               # deliveries that must end up filed
    skipped: list             # deliveries the program must leave alone
    replace_index: dict = field(default_factory=dict)  # (tag, name) -> i


def expect_of(t):
    """What a freshly built tree holds, before the program has run."""
    exp = Expect(
        listings={tag: fx.read_listing(t.listing_path(tag))
                  for tag in t.areas},
        exts={tag: fx.read_ext(t.ext_path(tag)) for tag in t.areas},
        bbsfiles={tag: dict(a.files) for tag, a in t.areas.items()},
        filed=[d for d in t.deliveries if d.area in t.areas],
        skipped=[d for d in t.deliveries if d.area not in t.areas],
    )
    for d in exp.filed:
        names = exp.listings[d.area].names()
        if d.filename in names:
            exp.replace_index[d.area, d.filename] = names.index(d.filename)
    return exp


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
    exts = {}
    for tag, before in exp.listings.items():
        path = t.listing_path(tag)
        try:
            now = fx.read_listing(path)
        except (OSError, fx.FixtureError) as e:
            v.broken.append(f"listing {tag} unreadable: {e}")
            continue
        listings[tag] = now
        check_listing(tag, before, now, exp, v)
        check_ext_spelling(t, tag, final, v)
        exts[tag] = check_ext(tag, exp.exts[tag],
                              fx.read_ext(t.ext_path(tag)), now, exp, v)

    for d in exp.filed:
        check_delivery(t, exp, d, listings.get(d.area), exts.get(d.area),
                       final, v)
    for d in exp.skipped:
        inb = fx.read_file(os.path.join(t.inbound, d.filename))
        if inb is None:
            v.lost.append((d.filename, f"skipped {d.filename} gone from "
                           "inbound"))
        elif inb != d.data:
            v.broken.append(f"skipped {d.filename} altered in inbound")
        tic = fx.read_file(os.path.join(t.inbound, d.ticket))
        if tic != d.ticket_bytes():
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
        if any(n.startswith(".") for n in fx.list_files(t.data)):
            v.notes.append("temp file left behind in the data directory")
    return v


def check_listing(tag, before, now, exp, v):
    # The BBS reads records 1..count and nothing behind them, so whatever an
    # interrupted write left there (a stale record, a torn one, bytes off
    # the grid) is harmless; within the count every record must be whole.
    whole = len(now.entries)
    if now.count > whole:
        v.broken.append(f"listing {tag}: header counts {now.count} records, "
                        f"only {whole} whole ones follow it")
    counted = now.counted()
    names = [fx.plain(e.filename) for e in counted]
    dups = sorted({n for n in names if names.count(n) > 1})
    if dups:
        v.broken.append(f"listing {tag} counts {dups} more than once")
    # The program stamps the header with the time of its update; the text
    # and flag fields before that stamp must survive.
    if keep_part(now.raw_records[0]) != keep_part(before.raw_records[0]):
        v.broken.append(f"listing {tag}: header fields before its time "
                        "stamp changed")
    # The BBS's new-files scan skips a directory whose header is older than
    # the user's last scan: the time follows every entry, never back.
    if now.header.daten < before.header.daten:
        v.broken.append(f"listing {tag}: header time moved back from "
                        f"{before.header.daten} to {now.header.daten}")
    replaced = {i for (area, _), i in exp.replace_index.items()
                if area == tag}
    for i, raw in enumerate(before.raw_records[1:]):
        if i in replaced:
            continue
        if i >= len(counted) or now.raw_records[i + 1] != raw:
            v.broken.append(f"listing {tag}: old entry "
                            f"{before.entries[i].filename} changed or no "
                            "longer counted")
    ours = {d.filename for d in exp.filed if d.area == tag}
    for i, e in enumerate(counted[len(before.entries):], len(before.entries)):
        if fx.plain(e.filename) not in ours:
            v.broken.append(f"listing {tag}: unexpected entry "
                            f"{e.filename!r} counted at record {i + 1}")


def check_ext_spelling(t, tag, final, v):
    # The BBS looks for the text under its listing's spelling only: a run
    # moves a file of another spelling there, never leaves two.
    paths = t.ext_paths(tag)
    if len(paths) > 1:
        v.broken.append(f"{tag}: .EXT under {len(paths)} spellings: "
                        f"{[os.path.basename(p) for p in paths]}")
    elif final and paths and paths[0] != t.ext_spelled(tag):
        v.broken.append(f"{tag}: .EXT still named "
                        f"{os.path.basename(paths[0])} after a clean run, "
                        f"not {os.path.basename(t.ext_spelled(tag))}")


def keep_part(raw):
    return raw[:136]


def check_ext(tag, before, now, lst, exp, v):
    """Judges the .EXT file of one area as a whole; returns its records by
    the file they stand for (aligned and plain names alike), or None when
    it cannot be read."""
    if now is None:
        if before is not None:
            v.broken.append(f"{tag}: .EXT file removed")
        now = fx.ExtFile([], b"")
    if now.problem:
        v.broken.append(f"{tag}: .EXT file no longer parses: {now.problem}")
        return None
    old = before.records if before else []
    ours = {d.filename: d for d in exp.filed if d.area == tag}
    by_name = {}
    for r in now.records:
        by_name.setdefault(fx.plain(r.name), []).append(r)
    for name, recs in sorted(by_name.items()):
        if len(recs) > 1:
            v.broken.append(f"{tag}: {len(recs)} .EXT records of {name}")

    # A record another program wrote may hold bytes the program does not
    # read (behind its name's NUL), so a rewrite has to copy, not rebuild.
    def others(recs):
        return [r.raw for r in recs if fx.plain(r.name) not in ours]
    if others(now.records) != others(old):
        v.broken.append(f"{tag}: .EXT records of other files changed, lost "
                        "or reordered")
    # No run here cuts a write short (a kill lands before a call, a fault
    # fails it whole), so the only cut-short bytes at the end are those the
    # fixture put there, which an append may cut off.
    if now.tail and (before is None or now.tail != before.tail):
        v.broken.append(f"{tag}: .EXT ends in {len(now.tail)} bytes of a "
                        "record cut short")
    old_of = {fx.plain(r.name): r.raw for r in old}
    for name, d in ours.items():
        allowed = [x for x in (old_of.get(name), d.ext_record()) if x]
        for r in by_name.get(name, []):
            if r.raw not in allowed:
                v.broken.append(f"{tag}: .EXT record of {name} holds text "
                                f"that was never delivered: {r.text[:40]!r}")
    for e in lst.counted():
        name = fx.plain(e.filename)
        n = len(by_name.get(name, []))
        if e.mask & fx.MASK_EXTENDED and n != 1:
            v.broken.append(f"{tag}: {name} counted as described, with {n} "
                            ".EXT records")
    return by_name


def entry_faults(e, d):
    """The fields of a written entry that do not describe delivery d; the
    dates are the clock's."""
    want = {"filename": fx.aligned(d.filename), "description": d.desc[:58],
            "upby": fx.PROGRAM_UPLOADER, "numbytes": len(d.data),
            "mask": fx.MASK_EXTENDED if d.text is not None else 0}
    return [f"{k} {getattr(e, k)!r}, not {w!r}" for k, w in want.items()
            if getattr(e, k) != w]


def check_delivery(t, exp, d, lst, ext, final, v):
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
    counted = lst.counted()
    idx = [i for i, e in enumerate(counted) if fx.plain(e.filename) == name]
    old_index = exp.replace_index.get((d.area, name))
    if old_index is not None:
        before = exp.listings[d.area].raw_records[old_index + 1]
        untouched = idx == [old_index] and \
            lst.raw_records[old_index + 1] == before
        if idx and idx != [old_index]:
            v.broken.append(f"{name}: replaced entry moved from "
                            f"{old_index} to {idx}")
    else:
        untouched = not idx
    if not untouched:
        for i in idx:
            for m in entry_faults(counted[i], d):
                v.broken.append(f"{name}: entry counted at record {i + 1} "
                                f"has {m}")
    listed_counted = len(idx) == 1
    # The delivery's own entry stands where the BBS reads it.
    written = listed_counted and not untouched
    if not placed_ok and not untouched:
        # The listing may only show the file once the copy stands.
        v.broken.append(f"{name}: counted in the listing but the file is "
                        f"not in the {d.area} directory")
    if inb is None or not tic:
        # The inbound file goes only after the entry is counted, and the
        # ticket only after the inbound file.
        if not (placed_ok and listed_counted):
            where = [i + 1 for i, e in enumerate(lst.entries)
                     if fx.plain(e.filename) == name]
            v.broken.append(f"{name}: inbound file or ticket removed before "
                            f"it was filed and counted (header counts "
                            f"{lst.count}, {name} at records {where})")
        elif not written:
            v.broken.append(f"{name}: inbound file or ticket removed, the "
                            "old entry still counted")
    if not tic and inb is not None:
        v.broken.append(f"{name}: ticket removed, file left in inbound")
    # The header's time is written before the ticket goes, and a clean run
    # completes one a cut left behind its entry.
    if written and (final or inb is None or not tic):
        e = counted[idx[0]]
        if lst.header.daten < e.daten:
            v.broken.append(f"{name}: the header's time {lst.header.daten} "
                            f"is behind its entry's {e.daten}")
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
        elif not written:
            v.broken.append(f"{name}: the old entry still counted after a "
                            "clean rerun")
    if ext is not None:
        check_delivery_ext(d, ext.get(name, []), written,
                           final or inb is None or not tic, v)


def check_delivery_ext(d, recs, written, done, v):
    """The .EXT records of one delivery: its written entry points at its
    own text, and once it is done nothing else of its name is left."""
    want = d.ext_record()
    raws = [r.raw for r in recs]
    name = d.filename
    if want is not None and written and raws != [want]:
        # The text goes down before the entry that says it is there.
        v.broken.append(f"{name}: entry written before its text stood alone "
                        f"in the .EXT ({len(recs)} records of its name)")
    if done and written and want is None and raws:
        # Text removed goes once the entry no longer points at it, and
        # before the ticket.
        v.broken.append(f"{name}: filed without LDesc, still {len(recs)} "
                        ".EXT records of its name")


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
