#!/usr/bin/env python3
"""Writes the IOP-side files the SIF tests put in a disc root.

  ioprp OUT [--omit NAME]... [--empty NAME]... [--short N]
      An IOP replacement image: a ROMDIR directory of 16-byte entries
      {char name[10], u16 extinfo size, u32 size} starting with RESET and
      ROMDIR, then one entry per module, followed by the modules' data, each
      padded to 16 bytes. --omit leaves a module out, --empty gives it size 0,
      --short cuts the file to N bytes.
  irx OUT VERSION NAME [--short N] [--type HEX]
      An IRX module: a 32-bit little-endian MIPS ELF header of type 0xFF80
      and, at file offset 140, the module's two version bytes (VERSION as
      four hex digits, major first) and its name with a zero byte.
"""
import argparse
import struct
import sys

MODULES = ["IOPBTCONF", "SYSMEM", "LOADCORE", "SIFCMD", "FILEIO", "CDVDFSV", "EESYNC", "SIO2MAN"]


def romdir_entry(name, size):
    return name.encode().ljust(10, b"\0")[:10] + struct.pack("<HI", 0, size)


def make_ioprp(args):
    modules = [m for m in MODULES if m not in args.omit]
    bodies = []
    for i, name in enumerate(modules):
        size = 0 if name in args.empty else 64 + 48 * i
        bodies.append((name, bytes((i * 7 + k) & 0xFF for k in range(size))))
    entries_count = 2 + len(bodies) + 1  # RESET, ROMDIR, the modules, the end marker
    reset_body = b"RESETDATA".ljust(32, b"\0")
    directory = romdir_entry("RESET", len(reset_body)) + romdir_entry("ROMDIR", 16 * entries_count)
    for name, body in bodies:
        directory += romdir_entry(name, len(body))
    # The directory block (at least 304 bytes, as the reader takes it), then
    # the data the sizes describe, each piece padded to 16 bytes.
    image = bytearray(directory.ljust(304, b"\0"))
    for name, body in bodies:
        image += body.ljust((len(body) + 15) & ~15, b"\0")
    image += reset_body
    if args.short is not None:
        image = image[: args.short]
    return bytes(image)


def make_irx(args):
    version = bytes.fromhex(args.version)
    header = bytearray(52)
    header[0:7] = b"\x7fELF\x01\x01\x01"
    struct.pack_into("<HHI", header, 16, int(args.type, 16), 8, 1)
    image = bytearray(header.ljust(140, b"\0"))
    image += version + args.name.encode() + b"\0"
    image = image.ljust(max(len(image), 200), b"\0")
    if args.short is not None:
        image = image[: args.short]
    return bytes(image)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="kind", required=True)
    p = sub.add_parser("ioprp")
    p.add_argument("out")
    p.add_argument("--omit", action="append", default=[])
    p.add_argument("--empty", action="append", default=[])
    p.add_argument("--short", type=int)
    q = sub.add_parser("irx")
    q.add_argument("out")
    q.add_argument("version")
    q.add_argument("name")
    q.add_argument("--short", type=int)
    q.add_argument("--type", default="ff80")
    args = parser.parse_args()
    data = make_ioprp(args) if args.kind == "ioprp" else make_irx(args)
    with open(args.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
