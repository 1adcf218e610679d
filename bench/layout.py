"""BBS trees and deliveries for the benchmark, built field by field from the
record layouts that scripts/example.py writes. Every path is a plain host
path, so no drive mapping is involved.

A tree under ROOT:
    ROOT/BBS/qel-tic, CONFIG.DAT, QEL-TIC.INI   the program's directory
    ROOT/BBS/DATA/DIRS.DAT, NAME.DIR            the BBS data directory
    ROOT/FILES/NAME/                            one BBS directory per area
    ROOT/IN/                                    the inbound directory
"""
import os
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "scripts"))
from example import directoryrec, dos_lines, text, uploadsrec  # noqa: E402

RECORD = 144


def entry_name(i):
    """The name of a listing's i-th entry as reset_listing makes it."""
    return f"E{i:07d}.BIN"


class Tree:
    def __init__(self, root, areas, binary, dirs_records=None, served_at=0, general=(), options=(),
                 links=()):
        """areas: listing base names, each served under the tag "T" + name;
        dirs_records and served_at as for write_dirs; general, options and
        links: more lines for those sections of QEL-TIC.INI."""
        self.root = Path(root)
        self.bbs = self.root / "BBS"
        self.data = self.bbs / "DATA"
        self.inbound = self.root / "IN"
        self.areas = list(areas)
        for d in (self.data, self.inbound):
            d.mkdir(parents=True, exist_ok=True)
        for a in self.areas:
            self.files(a).mkdir(parents=True, exist_ok=True)
        self.binary = self.bbs / "qel-tic"
        shutil.copy2(binary, self.binary)

        datadir = f"{self.data}/"
        if len(datadir) > 80:
            raise SystemExit(f"bench: {datadir} is longer than CONFIG.DAT can hold")
        config = bytearray(5660)
        config[204:204 + 81] = text(datadir, 81)
        (self.bbs / "CONFIG.DAT").write_bytes(bytes(config))
        (self.bbs / "QEL-TIC.INI").write_bytes(dos_lines(
            ["[GENERAL]", f"TICDIR {self.inbound}", *general, "[AREAS]"]
            + [f"{a} T{a}" for a in self.areas]
            + (["[OPTIONS]", *options] if options else [])
            + (["[LINKS]", *links] if links else [])))

        self.write_dirs(dirs_records, served_at)
        for a in self.areas:
            self.reset_listing(a)

    def write_dirs(self, records=None, served_at=0):
        """DIRS.DAT padded to `records` records with unserved ones, the
        served areas' records standing from index `served_at`."""
        served = [directoryrec(f"Area {a}", a, f"{self.files(a)}/") for a in self.areas]
        total = max(records or 0, len(served))
        fillers = [directoryrec(f"Unserved {i}", f"U{i:07d}", f"{self.root}/UNSERVED/{i}/")
                   for i in range(total - len(served))]
        records = fillers[:served_at] + served + fillers[served_at:]
        (self.data / "DIRS.DAT").write_bytes(b"".join(records))

    def files(self, area):
        return self.root / "FILES" / area

    def listing(self, area):
        return self.data / f"{area}.DIR"

    def reset_listing(self, area, entries=0):
        """The header alone, or followed by `entries` entries whose names no
        delivery uses."""
        # One record made field by field, then only its name changed: half a
        # million entries are built in a second.
        rest = uploadsrec(entry_name(0), "Filed before", "12/22/26", "Sysop", 1024)[13:]
        self.listing(area).write_bytes(uploadsrec("", "", "", "", entries) + b"".join(
            text(entry_name(i), 13) + rest for i in range(entries)))

    def entries(self, area):
        return int.from_bytes(self.listing(area).read_bytes()[140:144], "little")

    def ticket(self, name, area, filename, extra=()):
        (self.inbound / f"{name}.TIC").write_bytes(dos_lines(
            [f"Area T{area}", "Origin 2:280/464", "From 2:280/464", f"File {filename}",
             f"Desc Benchmark delivery {filename}", *extra]))

    def deliveries(self, first, count, size, areas=None, filename=None, payload=None, extra=None,
                   prefix="T", arrived=True):
        """Tickets first..first+count-1, each with a file of `size` bytes
        (or `payload`), dealt to the areas in turn. filename(i) and extra(i)
        give a ticket's File value (F0000123.BIN by default) and its further
        lines; without `arrived` only the ticket is written. Returns (ticket
        path, file path, area)."""
        areas = areas or self.areas
        payload = os.urandom(size) if payload is None else payload
        out = []
        for i in range(first, first + count):
            area = areas[i % len(areas)]
            name = f"{prefix}{i:07d}"
            fname = filename(i) if filename else f"F{i:07d}.BIN"
            self.ticket(name, area, fname, extra(i) if extra else ())
            src = self.inbound / fname
            if arrived:
                src.write_bytes(payload)
            out.append((self.inbound / f"{name}.TIC", src, area))
        return out

    def populate(self, area, count, name):
        """`count` files of a few bytes in the area's BBS directory, the
        i-th named name(i)."""
        d = self.files(area)
        for i in range(count):
            with open(d / name(i), "wb") as f:
                f.write(b"old")

    def manifest(self, deliveries, path):
        """The same deliveries as lines for the baseline program."""
        with open(path, "w") as m:
            for tic, src, area in deliveries:
                m.write(f"{src}\t{tic}\t{self.files(area)}/\t{src.name}\t{self.listing(area)}\n")


class Snapshot:
    """What a run changes in a tree: the files of the BBS data directory
    (listings and whatever the program keeps beside them) and the names in
    each area's BBS directory. restore() brings them back, so runs of
    different ticket counts start from the very same data."""

    def __init__(self, tree):
        self.tree = tree
        self.data = {p.name: p.read_bytes() for p in tree.data.iterdir()}
        self.names = {a: set(os.listdir(tree.files(a))) for a in tree.areas}

    def restore(self):
        t = self.tree
        for p in t.data.iterdir():
            if p.name not in self.data:
                p.unlink()
        for name, b in self.data.items():
            p = t.data / name
            if not p.exists() or p.read_bytes() != b:
                p.write_bytes(b)
        for a in t.areas:
            for n in set(os.listdir(t.files(a))) - self.names[a]:
                os.unlink(t.files(a) / n)
