"""Builds a throw-away BBS tree for qel-tic and reads its files back.

Every record is assembled field by field so a wrong offset in the program
shows up as a wrong value here rather than being masked by a shared header.
Run this file directly to exercise the writers against the readers.
"""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field, replace

CONFIG_SIZE = 5660
CONFIG_DATADIR = (204, 81)

DIRS_RECORD = 141
LISTING_RECORD = 144

# The extended-description file: a 13-byte name field and a 16-bit length
# ahead of each text; a length beyond the longest text the program writes
# that runs past the end is no append cut short but a broken file.
EXT_NAME = 13
EXT_HEAD = EXT_NAME + 2
EXT_MAX_TEXT = 1600
MASK_EXTENDED = 0x0800
LDESC_WIDTH = 78
MAX_LDESC = 20

# (name, kind, offset, width); kind "t" is NUL-terminated text, else a
# little-endian struct code.
DIRS_FIELDS = (
    ("name", "t", 0, 41),
    ("filename", "t", 41, 9),
    ("path", "t", 50, 81),
    ("dsl", "B", 131, 1),
    ("age", "B", 132, 1),
    ("dar", "H", 133, 2),
    ("maxfiles", "H", 135, 2),
    ("mask", "H", 137, 2),
    ("type", "H", 139, 2),
)

LISTING_FIELDS = (
    ("filename", "t", 0, 13),
    ("description", "t", 13, 59),
    ("date", "t", 72, 9),
    ("upby", "t", 81, 46),
    ("filetype", "B", 127, 1),
    ("numdloads", "H", 128, 2),
    ("ownersys", "H", 130, 2),
    ("ownerusr", "H", 132, 2),
    ("mask", "H", 134, 2),
    ("daten", "I", 136, 4),
    ("numbytes", "I", 140, 4),
)

PROGRAM_UPLOADER = "QEL-Tic"


class FixtureError(Exception):
    pass


def put_text(buf, offset, width, text, junk=None):
    raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    # One byte is reserved for the terminator; silently truncating would
    # make a fixture test something other than what its author wrote.
    if len(raw) >= width:
        raise FixtureError(f"{text!r} does not fit a {width}-byte text field")
    buf[offset:offset + len(raw)] = raw
    buf[offset + len(raw)] = 0
    rest = range(offset + len(raw) + 1, offset + width)
    for i in rest:
        buf[i] = junk(i) if junk else 0


def get_text(buf, offset, width):
    chunk = bytes(buf[offset:offset + width])
    end = chunk.find(b"\0")
    if end < 0:
        end = width
    return chunk[:end].decode("latin-1")


def _pack(fields_, size, values, junk=None):
    buf = bytearray(size)
    for name, kind, off, width in fields_:
        v = values[name]
        if kind == "t":
            put_text(buf, off, width, v, junk)
        else:
            struct.pack_into("<" + kind, buf, off, v)
    return bytes(buf)


def _unpack(fields_, raw):
    out = {}
    for name, kind, off, width in fields_:
        if kind == "t":
            out[name] = get_text(raw, off, width)
        else:
            out[name] = struct.unpack_from("<" + kind, raw, off)[0]
    return out


@dataclass
class DirRecord:
    name: str
    filename: str
    path: str
    dsl: int = 10
    age: int = 0
    dar: int = 0
    maxfiles: int = 500
    mask: int = 0
    type: int = 0

    def pack(self):
        return _pack(DIRS_FIELDS, DIRS_RECORD, self.__dict__)

    @classmethod
    def unpack(cls, raw):
        return cls(**_unpack(DIRS_FIELDS, raw))


@dataclass
class ListEntry:
    filename: str = ""
    description: str = ""
    date: str = ""
    upby: str = ""
    filetype: int = 0
    numdloads: int = 0
    ownersys: int = 0
    ownerusr: int = 0
    mask: int = 0
    daten: int = 0
    numbytes: int = 0

    def pack(self):
        return _pack(LISTING_FIELDS, LISTING_RECORD, self.__dict__)

    @classmethod
    def unpack(cls, raw):
        return cls(**_unpack(LISTING_FIELDS, raw))


def aligned(name):
    """A file name as the BBS lists it: name part padded to 8, ".", the
    extension padded to 3, upper case."""
    base, _, ext = name.upper().partition(".")
    return f"{base[:8]:<8}.{ext[:3]:<3}"


def plain(listed):
    """The file a listed name stands for, whichever form it is in."""
    if len(listed) == 12 and listed[8] == ".":
        base, ext = listed[:8].rstrip(" "), listed[9:].rstrip(" ")
        return f"{base}.{ext}" if ext else base
    return listed


@dataclass
class Listing:
    header: ListEntry
    entries: list
    raw_records: list      # bytes of every whole record, header first
    trailing: int          # bytes past the last whole record

    @property
    def count(self):
        return self.header.numbytes

    def names(self):
        """The files the records stand for, aligned and plain names alike."""
        return [plain(e.filename) for e in self.entries]

    def counted(self):
        """The entries the BBS reads: those under the header's count."""
        return self.entries[:self.count]


def listing_bytes(entries, header=None, count=None):
    head = replace(header) if header else ListEntry()
    head.numbytes = len(entries) if count is None else count
    return head.pack() + b"".join(e.pack() for e in entries)


def write_listing(path, entries, header=None, count=None):
    with open(path, "wb") as f:
        f.write(listing_bytes(entries, header, count))


def read_listing(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < LISTING_RECORD:
        raise FixtureError(f"{path}: {len(data)} bytes, no header record")
    whole = len(data) // LISTING_RECORD
    raw = [data[i * LISTING_RECORD:(i + 1) * LISTING_RECORD]
           for i in range(whole)]
    recs = [ListEntry.unpack(r) for r in raw]
    return Listing(recs[0], recs[1:], raw, len(data) % LISTING_RECORD)


def read_dirs(path):
    with open(path, "rb") as f:
        data = f.read()
    return [DirRecord.unpack(data[i:i + DIRS_RECORD])
            for i in range(0, len(data) - DIRS_RECORD + 1, DIRS_RECORD)]


def config_junk(i):
    # Never zero, so a reader that strays off its field reads garbage
    # instead of an accidental empty string.
    return (i * 37 + 11) % 255 + 1


def config_bytes(datadir, junk_after_nul=True):
    buf = bytearray(config_junk(i) for i in range(CONFIG_SIZE))
    off, width = CONFIG_DATADIR
    put_text(buf, off, width, datadir, config_junk if junk_after_nul else None)
    return bytes(buf)


def read_config_datadir(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != CONFIG_SIZE:
        raise FixtureError(f"{path}: {len(data)} bytes")
    return get_text(data, *CONFIG_DATADIR)


def crlf(lines):
    # The program drops a last line that lacks its CR LF, so every line,
    # the last one included, gets one.
    return "".join(line + "\r\n" for line in lines).encode("latin-1")


def ini_bytes(ticdir, allow_overwrite, areas):
    lines = ["[GENERAL]", f"TICDIR {ticdir}",
             f"ALLOWOVERWRITE {'Yes' if allow_overwrite else 'No'}",
             "[AREAS]"]
    lines += [f"{listing} {tag}" for listing, tag in areas]
    return crlf(lines)


def ticket_bytes(area, filename, desc, ldesc=()):
    return crlf([f"Area {area}", f"File {filename}", f"Desc {desc}",
                 *(f"LDesc {line}" for line in ldesc)])


def ext_text(ldesc):
    """The extended description LDesc lines make, or None: a tab made a
    blank, other control characters dropped, trailing blanks gone, the
    first MAX_LDESC lines cut to LDESC_WIDTH, empty lines at the end
    dropped, joined with CR LF."""
    lines = []
    for line in list(ldesc)[:MAX_LDESC]:
        kept = "".join(" " if c == "\t" else c for c in line
                       if c == "\t" or (ord(c) >= 0x20 and ord(c) != 0x7F))
        lines.append(kept.rstrip(" ")[:LDESC_WIDTH])
    while lines and not lines[-1]:
        lines.pop()
    return "\r\n".join(lines) if lines else None


def ext_record_bytes(name, text, junk=None):
    """One record of a .EXT file; `junk` fills the name field behind its NUL
    the way a record another program wrote may have it."""
    raw = text.encode("latin-1")
    head = bytearray(EXT_HEAD)
    put_text(head, 0, EXT_NAME, name, junk)
    struct.pack_into("<H", head, EXT_NAME, len(raw))
    return bytes(head) + raw


@dataclass
class ExtRecord:
    name: str      # the name field up to its NUL
    text: str
    raw: bytes     # the whole record, head included


@dataclass
class ExtFile:
    records: list
    tail: bytes            # an append cut short: a head or text not all there
    problem: str = None    # why the file does not parse, when it does not


def parse_ext(data):
    records, pos = [], 0
    while len(data) - pos >= EXT_HEAD:
        n = struct.unpack_from("<H", data, pos + EXT_NAME)[0]
        if n & 0x8000:
            return ExtFile(records, data[pos:], f"negative length at {pos}")
        if len(data) - pos - EXT_HEAD < n:
            if n > EXT_MAX_TEXT:
                return ExtFile(records, data[pos:],
                               f"length {n} at {pos} runs past the end")
            break
        end = pos + EXT_HEAD + n
        records.append(ExtRecord(get_text(data, pos, EXT_NAME),
                                 data[pos + EXT_HEAD:end].decode("latin-1"),
                                 bytes(data[pos:end])))
        pos = end
    return ExtFile(records, bytes(data[pos:]))


def read_ext(path):
    """The .EXT file parsed, or None when there is none."""
    data = read_file(path)
    return None if data is None else parse_ext(data)


def ext_spelling(listing_name):
    """The .EXT file's name as the BBS looks for it beside a listing: the
    extension's letters made E, X, T in the letter case of the listing's."""
    base, ext = listing_name[:-3], listing_name[-3:]
    return base + "".join(e.lower() if c.islower() else e
                          for c, e in zip(ext, "EXT"))


def payload(name, size):
    """Deterministic bytes that differ for every name and every offset."""
    out = bytearray()
    block = 0
    while len(out) < size:
        out += hashlib.sha256(f"{name}:{block}".encode()).digest()
        block += 1
    return bytes(out[:size])


def list_files(path):
    try:
        return sorted(n for n in os.listdir(path)
                      if os.path.isfile(os.path.join(path, n)))
    except FileNotFoundError:
        return []


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def check_dos_name(name):
    base, dot, ext = name.partition(".")
    if not base or len(base) > 8 or len(ext) > 3 or "." in ext:
        raise FixtureError(f"{name!r} is not an 8.3 name")


@dataclass
class Area:
    tag: str
    listing: str          # listing base name, also DIRS.DAT filename
    bbsdir: str           # absolute, ending with "/"
    entries: list = field(default_factory=list)
    files: dict = field(default_factory=dict)   # pre-existing name -> bytes
    in_ini: bool = True
    in_dirs: bool = True
    has_listing: bool = True
    ext: bytes = None     # the .EXT file's bytes; None: no such file
    # The names on the host: the listing's (None: the listing name and
    # ".DIR"), and the .EXT file's as built (None: the listing's spelling).
    listing_name: str = None
    ext_name: str = None


@dataclass
class Delivery:
    ticket: str
    area: str
    filename: str
    data: bytes
    desc: str
    ldesc: tuple = ()

    @property
    def text(self):
        """The extended description the ticket's LDesc lines make, or None."""
        return ext_text(self.ldesc)

    def ext_record(self):
        """The record the program writes for it, or None without LDesc."""
        t = self.text
        if t is None:
            return None
        return ext_record_bytes(aligned(self.filename), t)

    def ticket_bytes(self):
        return ticket_bytes(self.area, self.filename, self.desc, self.ldesc)


class BbsTree:
    """One complete installation: program dir, data dir, file dirs, inbound.

    Paths are kept short because DIRS.DAT and CONFIG.DAT hold them in
    80-character fields.
    """

    def __init__(self, root, binary, allow_overwrite=False,
                 junk_after_nul=True):
        self.root = os.path.realpath(root)
        self.binary = binary
        self.allow_overwrite = allow_overwrite
        self.junk_after_nul = junk_after_nul
        self.prog = os.path.join(self.root, "prog")
        self.exe = os.path.join(self.prog, "qel-tic")
        self.data = os.path.join(self.root, "data") + "/"
        self.files = os.path.join(self.root, "files")
        self.inbound = os.path.join(self.root, "inbound")
        self.areas = {}
        self.deliveries = []
        self.decoys = []

    def add_area(self, tag, listing, dirname, entries=(), files=None,
                 **flags):
        bbsdir = os.path.join(self.files, dirname) + "/"
        area = Area(tag, listing, bbsdir, list(entries), dict(files or {}),
                    **flags)
        self.areas[tag] = area
        return area

    def add_decoy_dir(self, name, listing, dirname):
        # A DIRS.DAT record with no [AREAS] line, placed first so a program
        # that takes record 0 for every area files into the wrong place.
        self.decoys.append(DirRecord(name, listing,
                                     os.path.join(self.files, dirname) + "/"))

    def deliver(self, ticket, area, filename, data, desc, ldesc=()):
        check_dos_name(ticket)
        check_dos_name(filename)
        d = Delivery(ticket, area, filename, data, desc, tuple(ldesc))
        self.deliveries.append(d)
        return d

    def listing_path(self, area):
        a = self.areas[area]
        return self.data + (a.listing_name or a.listing + ".DIR")

    def ext_spelled(self, area):
        """Where the BBS looks for the area's extended descriptions."""
        return self.data + ext_spelling(
            os.path.basename(self.listing_path(area)))

    def ext_paths(self, area):
        """Every .EXT file of the area there is, whatever its spelling."""
        want = os.path.basename(self.ext_spelled(area)).upper()
        try:
            names = os.listdir(self.data)
        except FileNotFoundError:
            return []
        return sorted(self.data + n for n in names if n.upper() == want)

    def ext_path(self, area):
        """The area's .EXT file: the one there is, or where it belongs."""
        paths = self.ext_paths(area)
        return paths[0] if len(paths) == 1 else self.ext_spelled(area)

    def build(self):
        for p in (self.prog, self.data, self.files, self.inbound):
            os.makedirs(p, exist_ok=True)
        for r in self.decoys:
            if len(r.path) > 80:
                raise FixtureError(f"path too long for DIRS.DAT: {r.path}")
            os.makedirs(r.path, exist_ok=True)
        if len(self.data) > 80:
            raise FixtureError(f"datadir too long: {self.data}")
        if self.binary:
            shutil.copy2(self.binary, self.exe)
        with open(os.path.join(self.prog, "CONFIG.DAT"), "wb") as f:
            f.write(config_bytes(self.data, self.junk_after_nul))
        ini_areas = [(a.listing, a.tag) for a in self.areas.values()
                     if a.in_ini]
        with open(os.path.join(self.prog, "QEL-TIC.INI"), "wb") as f:
            f.write(ini_bytes(self.inbound, self.allow_overwrite, ini_areas))
        dirs = list(self.decoys)
        for a in self.areas.values():
            os.makedirs(a.bbsdir, exist_ok=True)
            for name, data in a.files.items():
                with open(a.bbsdir + name, "wb") as f:
                    f.write(data)
            if a.in_dirs:
                if len(a.bbsdir) > 80:
                    raise FixtureError(f"path too long: {a.bbsdir}")
                dirs.append(DirRecord(f"{a.tag} files", a.listing, a.bbsdir))
            if a.has_listing:
                write_listing(self.listing_path(a.tag), a.entries)
            if a.ext is not None:
                name = a.ext_name or os.path.basename(self.ext_spelled(a.tag))
                with open(self.data + name, "wb") as f:
                    f.write(a.ext)
        with open(self.data + "DIRS.DAT", "wb") as f:
            f.write(b"".join(r.pack() for r in dirs))
        for d in self.deliveries:
            with open(os.path.join(self.inbound, d.filename), "wb") as f:
                f.write(d.data)
            with open(os.path.join(self.inbound, d.ticket), "wb") as f:
                f.write(d.ticket_bytes())
        return self

    def run(self, prefix=(), timeout=60, env=None):
        """Runs the copied binary by its absolute path, so argv[0] leads
        the program to its own config."""
        try:
            p = subprocess.run([*prefix, self.exe], cwd=self.root, env=env,
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=timeout)
            return p.returncode, p.stdout.decode("latin-1", "replace")
        except subprocess.TimeoutExpired as e:
            out = (e.stdout or b"").decode("latin-1", "replace")
            return None, out


def make_root(prefix="qts"):
    # Under /tmp whatever TMPDIR says: a long TMPDIR would overflow the
    # 80-character path fields.
    base = tempfile.gettempdir()
    if len(base) > 24:
        base = "/tmp"
    return tempfile.mkdtemp(prefix=prefix, dir=base)


# (bytes, the names of the records read, the tail left, broken)
EXT_PARSES = [
    (b"", [], b"", False),
    (b"A.ZIP\0" + b"\0" * 7 + b"\2\0xy", ["A.ZIP"], b"", False),
    # An append cut short in its head, then in its text.
    (b"A.ZIP\0" + b"\0" * 7 + b"\0\0" + b"B" * 14, ["A.ZIP"], b"B" * 14,
     False),
    (b"B.ZIP\0" + b"\0" * 7 + b"\x40\x06" + b"t" * 1599, [],
     b"B.ZIP\0" + b"\0" * 7 + b"\x40\x06" + b"t" * 1599, False),
    # A length the program never writes, running past the end.
    (b"B.ZIP\0" + b"\0" * 7 + b"\x41\x06" + b"t" * 1600, [], None, True),
    # Bit 15 set: negative to the BBS, whatever follows.
    (b"B.ZIP\0" + b"\0" * 7 + b"\x00\x80" + b"t" * 40, [], None, True),
]
# Tails of broken files are not compared.
EXT_PARSES = [(d, r, t if t is not None else parse_ext(d).tail, p)
              for d, r, t, p in EXT_PARSES]

# (LDesc lines, the text they make)
LDESC_TEXTS = [
    ((), None),
    (("", "  "), None),
    (("  indented", "x\ty", "bell\x07\x7f\x1b", "\x80\xff"),
     "  indented\r\nx y\r\nbell\r\n\x80\xff"),
    (("a" * 79 + "b",), "a" * 78),
    (("end   ", "", "mid", "", ""), "end\r\n\r\nmid"),
    (tuple(f"line {i}" for i in range(22)),
     "\r\n".join(f"line {i}" for i in range(20))),
]


def _selftest():
    root = make_root("qtsfix")
    try:
        t = BbsTree(root, None, allow_overwrite=True)
        old = [ListEntry("NODELIST.A05", "Nodelist day 5", "01/05/94",
                         "Sysop", 1, 3, 0, 1, 0, 757728000, 12345),
               ListEntry("X.Y", "", "12/31/99", "", numbytes=2**32 - 1)]
        t.add_area("NODEDIFF", "NODELIST", "nodelist", old,
                   {"OLD.ZIP": b"old"})
        zipper = ext_record_bytes("ZIP.ZIP", "Packs.\r\n\xe9t\xff",
                                  config_junk)
        t.add_area("UTILS", "UTIL", "util", [],
                   ext=zipper + ext_record_bytes("A.ZIP", "") + b"\x80" * 9)
        t.add_decoy_dir("Decoy", "DECOY", "decoy")
        t.deliver("T1.TIC", "NODEDIFF", "NODEDIFF.A12", payload("a", 300),
                  "diff")
        t.deliver("T2.TIC", "UTILS", "NEW.ZIP", b"n", "new",
                  ["first", "", "\tthird\x07 "])
        t.build()

        lst = read_listing(t.listing_path("NODEDIFF"))
        assert lst.trailing == 0 and lst.count == 2, lst
        assert lst.entries == old, lst.entries
        assert os.path.getsize(t.listing_path("NODEDIFF")) == 3 * 144
        raw = open(t.listing_path("NODEDIFF"), "rb").read()
        # Fixed offsets checked independently of the field table.
        assert raw[144:144 + 13] == b"NODELIST.A05\0"
        assert raw[144 + 72:144 + 81] == b"01/05/94\0"
        assert struct.unpack_from("<I", raw, 144 + 140)[0] == 12345
        assert struct.unpack_from("<I", raw, 140)[0] == 2
        assert read_listing(t.listing_path("UTILS")).entries == []

        # A torn tail is reported, not swallowed.
        with open(t.listing_path("UTILS"), "ab") as f:
            f.write(b"\1" * 10)
        assert read_listing(t.listing_path("UTILS")).trailing == 10

        cfg = open(os.path.join(t.prog, "CONFIG.DAT"), "rb").read()
        assert len(cfg) == CONFIG_SIZE
        assert read_config_datadir(os.path.join(t.prog, "CONFIG.DAT")) == t.data
        assert cfg[204 + len(t.data)] == 0
        assert cfg[204 + len(t.data) + 1] != 0 and cfg[203] != 0

        dirs = read_dirs(t.data + "DIRS.DAT")
        assert os.path.getsize(t.data + "DIRS.DAT") == 3 * 141
        assert [d.filename for d in dirs] == ["DECOY", "NODELIST", "UTIL"]
        assert dirs[1].path == t.files + "/nodelist/" and dirs[1].maxfiles == 500
        rawd = open(t.data + "DIRS.DAT", "rb").read()
        assert rawd[141 + 41:141 + 41 + 9] == b"NODELIST\0"

        ini = open(os.path.join(t.prog, "QEL-TIC.INI"), "rb").read()
        assert ini.endswith(b"UTIL UTILS\r\n"), ini
        assert b"ALLOWOVERWRITE Yes\r\n" in ini and b"\n" not in ini.replace(b"\r\n", b"")
        tic = open(os.path.join(t.inbound, "T1.TIC"), "rb").read()
        assert tic == b"Area NODEDIFF\r\nFile NODEDIFF.A12\r\nDesc diff\r\n"
        tic = open(os.path.join(t.inbound, "T2.TIC"), "rb").read()
        assert tic.endswith(b"Desc new\r\nLDesc first\r\nLDesc \r\n"
                            b"LDesc \tthird\x07 \r\n"), tic
        assert t.deliveries[1].text == "first\r\n\r\n third"
        assert t.deliveries[0].text is None
        assert t.deliveries[1].ext_record() == (
            b"NEW     .ZIP\0\x0f\0first\r\n\r\n third")
        assert list_files(t.inbound) == ["NEW.ZIP", "NODEDIFF.A12", "T1.TIC",
                                         "T2.TIC"]

        # The .EXT as written, read back; offsets checked by hand.
        raw = open(t.ext_path("UTILS"), "rb").read()
        assert raw[:8] == b"ZIP.ZIP\0" and raw[8] != 0 and raw[12] != 0
        assert raw[13:15] == b"\x0b\0" and raw[15:25] == b"Packs.\r\n\xe9t"
        assert raw[25] == 0xFF and raw[26:39] == b"A.ZIP" + b"\0" * 8
        ext = read_ext(t.ext_path("UTILS"))
        assert [(r.name, r.text) for r in ext.records] == [
            ("ZIP.ZIP", "Packs.\r\n\xe9t\xff"), ("A.ZIP", "")], ext
        assert ext.records[0].raw == zipper and ext.tail == b"\x80" * 9
        assert ext.problem is None
        assert read_ext(t.ext_path("NODEDIFF")) is None
        assert [ext_spelling(n) for n in ("A.DIR", "a.dir", "A.Dir")] == \
            ["A.EXT", "a.ext", "A.Ext"]
        for data, records, tail, problem in EXT_PARSES:
            got = parse_ext(data)
            assert [r.name for r in got.records] == records, (data, got)
            assert got.tail == tail and (got.problem is not None) == problem, \
                (data, got)
        for lines, text in LDESC_TEXTS:
            assert ext_text(lines) == text, (lines, ext_text(lines))
        assert list_files(t.files + "/nodelist") == ["OLD.ZIP"]
        assert payload("a", 300) != payload("b", 300)

        for bad in ("TOOLONGNAME.ZIP", "A.ZIPX", ""):
            try:
                check_dos_name(bad)
            except FixtureError:
                continue
            raise AssertionError(f"{bad!r} accepted")
        try:
            ListEntry(filename="X" * 13).pack()
        except FixtureError:
            pass
        else:
            raise AssertionError("13-char filename accepted")
    finally:
        shutil.rmtree(root)
    print("bbs_fixture self-test passed")


if __name__ == "__main__":
    _selftest()
    sys.exit(0)
