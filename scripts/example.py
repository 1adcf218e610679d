#!/usr/bin/env python3
"""Lays out a small example BBS under a DOS drive mapped to a host directory,
or shows what a listing holds.

    example.py lay ROOT      builds ROOT/dosc (drive C:) with the BBS and one delivery
    example.py show LISTING  prints the header and entries of a listing file
"""
import struct
import sys
import time
import zlib
from pathlib import Path


def text(s, width):
    b = s.encode("cp437")[: width - 1]
    return b + b"\0" * (width - len(b))


def directoryrec(name, filename, path):
    return text(name, 41) + text(filename, 9) + text(path, 81) + struct.pack("<BBHHHH", 10, 0, 0, 500, 0, 0)


def uploadsrec(filename, description, date, upby, numbytes, daten=0, ownerusr=0):
    return (text(filename, 13) + text(description, 59) + text(date, 9) + text(upby, 46)
            + struct.pack("<BHHHHII", 0, 0, 0, ownerusr, 0, daten, numbytes))


def dos_lines(lines):
    return "".join(line + "\r\n" for line in lines).encode("cp437")


def lay(root):
    c = Path(root) / "dosc"
    for d in ("BBS/DATA", "BBS/FILES/NODE", "BBS/FILES/UTIL", "FIDO/IN"):
        (c / d).mkdir(parents=True, exist_ok=True)
    config = bytearray(5660)
    config[204:204 + 81] = text("C:\\BBS\\DATA\\", 81)
    (c / "BBS/CONFIG.DAT").write_bytes(bytes(config))
    (c / "BBS/QEL-TIC.INI").write_bytes(dos_lines([
        "[GENERAL]",
        "TICDIR C:\\FIDO\\IN",
        "ALLOWOVERWRITE No",
        "[DRIVES]",
        f"C: {c}",
        "[AREAS]",
        "NODELIST NODEDIFF   ; weekly nodelist differences",
        "UTIL     UTILS",
    ]))
    (c / "BBS/DATA/DIRS.DAT").write_bytes(
        directoryrec("Sysop", "SYSOP", "C:\\BBS\\FILES\\SYSOP\\")
        + directoryrec("Nodelists", "NODELIST", "C:\\BBS\\FILES\\NODE\\")
        + directoryrec("Utilities", "UTIL", "C:\\BBS\\FILES\\UTIL\\"))
    (c / "BBS/DATA/NODELIST.DIR").write_bytes(
        uploadsrec("", "", "", "", 1, daten=0)
        + uploadsrec("NODEDIFF.A05", "Nodelist difference", "12/15/26", "Sysop", 18211, 1797000000, 1))
    (c / "BBS/DATA/UTIL.DIR").write_bytes(uploadsrec("", "", "", "", 0))
    diff = b";A Nodelist difference for day 12\r\n" * 40
    (c / "FIDO/IN/0A1B2C3D.TIC").write_bytes(dos_lines([
        "Area NODEDIFF",
        "Origin 2:280/464",
        "From 2:280/464",
        "File NODEDIFF.A12",
        "Desc Nodelist difference",
        "LDesc Weekly difference to the FidoNet nodelist,",
        "LDesc   apply it with your nodelist compiler.",
        f"Crc {zlib.crc32(diff):08X}",
    ]))
    (c / "FIDO/IN/NODEDIFF.A12").write_bytes(diff)
    (c / "FIDO/IN/7F00AA01.TIC").write_bytes(dos_lines([
        "Area PICTURES", "File CAT.GIF", "Desc Not served here"]))
    (c / "FIDO/IN/CAT.GIF").write_bytes(b"GIF89a")


def show(listing):
    data = Path(listing).read_bytes()
    ext = Path(listing).with_suffix(".EXT")
    texts = {}
    if ext.exists():
        e = ext.read_bytes()
        pos = 0
        while pos + 15 <= len(e):
            n = struct.unpack("<H", e[pos + 13:pos + 15])[0]
            texts[e[pos:pos + 13].split(b"\0")[0]] = e[pos + 15:pos + 15 + n].decode("cp437")
            pos += 15 + n
    for i in range(len(data) // 144):
        r = data[i * 144:(i + 1) * 144]
        f = lambda a, w: r[a:a + w].split(b"\0")[0].decode("cp437")
        numdloads, ownersys, ownerusr, mask, daten, numbytes = struct.unpack("<HHHHII", r[128:144])
        if i == 0:
            # The BBS keeps the time as seconds since 1970, UTC.
            added = (time.strftime("last added %Y-%m-%d %H:%M:%S UTC", time.gmtime(daten))
                     if daten else "no time of the last addition")
            entries = "1 entry" if numbytes == 1 else f"{numbytes} entries"
            print(f"  header: {entries}, {added}")
        else:
            print(f"  {f(0, 13):12}  {numbytes:7} bytes  {f(72, 9)}  by {f(81, 46):8}"
                  f" user {ownerusr}  {f(13, 59)}")
            if mask & 0x0800:
                for line in texts.get(r[0:13].split(b"\0")[0], "").split("\r\n"):
                    print(f"  {'':12}  | {line}")


if __name__ == "__main__":
    {"lay": lay, "show": show}[sys.argv[1]](sys.argv[2])
