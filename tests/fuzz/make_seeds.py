#!/usr/bin/env python3
"""Writes the fuzzing harnesses' seed corpora: the committed guest ELFs and
the small MPEG fixtures as they are, a few well-formed GIF packets, VIF1
code streams and DMA chains built here, ISO 9660 images that xorriso makes
of a small disc tree with the installed-disc index of one of them, and
memory-card call sequences on real-looking guest paths; one folder per
harness.

    make_seeds.py <source root> <output folder>
"""
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

root = pathlib.Path(sys.argv[1])
out = pathlib.Path(sys.argv[2])


def put(harness, name, data):
    folder = out / harness
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def q(lo, hi):
    return struct.pack("<QQ", lo, hi)


def giftag(nloop, eop, flg, nreg, regs, pre=False, prim=0):
    lo = (nloop & 0x7FFF) | (eop << 15) | (pre << 46) | ((prim & 0x7FF) << 47) | ((flg & 3) << 58) | ((nreg & 0xF) << 60)
    return q(lo, regs)


def ad(reg, value):
    return q(value, reg)


# ---- real files ----------------------------------------------------------------
elfs = sorted((root / "guest" / "bin").glob("*.elf")) + [
    root / "guest" / "demo" / "demo.elf",
    root / "guest" / "asm" / "form_cases.elf",
    root / "tests" / "elf" / "fixtures" / "program.elf",
]
for elf in elfs:
    for harness in ("fuzz_elf_loader", "fuzz_translator_elf", "fuzz_translator_decoder"):
        put(harness, elf.name, elf.read_bytes())

# IPU: the MPEG streams behind a control word and commands: FDEC, VDEC of
# each table, then BDEC; and CSC over raw bytes.
mpeg = sorted((root / "tests" / "ipu" / "fixtures").glob("*.m[12]v"))
for stream in mpeg:
    body = stream.read_bytes()
    mpeg1 = stream.suffix == ".m1v"
    ctrl = (1 << 23) if mpeg1 else 0
    cmds = [4 << 28, (3 << 28) | (0 << 26), (3 << 28) | (1 << 26), (2 << 28) | (1 << 27) | (1 << 26) | (2 << 16)]
    put("fuzz_ipu", stream.name, bytes([len(cmds)]) + struct.pack("<I", ctrl) +
        b"".join(struct.pack("<I", c) for c in cmds) + body)
put("fuzz_ipu", "setiq_csc", bytes([3]) + struct.pack("<I", 0) +
    struct.pack("<III", 5 << 28, (9 << 28) | (0x40 << 16) | 0x10, (7 << 28) | 2) +
    bytes(range(64)) + bytes((i * 37) & 0xFF for i in range(2 * 384)))

# ---- GIF packets -------------------------------------------------------------------
AD = 0xE
# Small primitives: a fuzzing run spends its time on parsing, not on pixels.
sprite = giftag(4, 1, 0, 1, AD) + ad(0x00, 6) + ad(0x01, 0x80204080) + ad(0x05, 0) + ad(0x05, (32 << 4) | ((32 << 4) << 16))
triangle = (giftag(1, 0, 0, 1, AD) + ad(0x00, 3 | (1 << 3)) +
            giftag(3, 1, 0, 2, 0x51) + q(0x80FF0000, (10 << 4) | ((10 << 4) << 16)) +
            q(0x8000FF00, (40 << 4) | ((20 << 4) << 16)) + q(0x800000FF, (20 << 4) | ((40 << 4) << 16)))
upload = (giftag(4, 0, 0, 1, AD) + ad(0x50, (0 << 32) | (1 << 48) | (0 << 56)) + ad(0x51, 0) +
          ad(0x52, 8 | (8 << 32)) + ad(0x53, 0) + giftag(16, 1, 2, 0, 0) + bytes((i * 7) & 0xFF for i in range(256)))
readback = (giftag(4, 1, 0, 1, AD) + ad(0x50, 0 | (1 << 16)) + ad(0x51, 0) + ad(0x52, 8 | (8 << 32)) + ad(0x53, 1))
reglist = giftag(2, 1, 1, 2, 0x10) + struct.pack("<QQQQ", 0x80808080, 0, 0x80808080, 0)
textured = (giftag(5, 1, 0, 1, AD) + ad(0x06, 0 | (1 << 14) | (6 << 26) | (6 << 30)) + ad(0x00, 6 | (1 << 4) | (1 << 8)) +
            ad(0x03, 0) + ad(0x05, 0) + ad(0x05, (64 << 4) | ((64 << 4) << 16)))
for name, packet in [("sprite", sprite), ("triangle", triangle), ("upload", upload), ("readback", readback),
                     ("reglist", reglist), ("textured", textured)]:
    put("fuzz_gif_gs", name, bytes([2]) + packet)
put("fuzz_gif_gs", "sprite_latched", bytes([1]) + sprite)

# ---- VIF1 code streams ---------------------------------------------------------------


def vif(cmd, num=0, imm=0):
    return struct.pack("<I", (cmd << 24) | (num << 16) | imm)


unpack = vif(0x01, 0, 0x0404) + vif(0x6C, 4, 0) + bytes(range(64))          # STCYCL, UNPACK V4-32
masked = vif(0x20) + struct.pack("<I", 0x1B) + vif(0x30) + struct.pack("<IIII", 1, 2, 3, 4) + vif(0x7C, 2, 0x10) + bytes(16) * 2
direct = vif(0x50, 0, len(sprite) // 16) + sprite
calls = vif(0x02, 0, 8) + vif(0x03, 0, 0x20) + vif(0x14, 0, 0) + vif(0x15) + vif(0x17) + vif(0x11) + vif(0x13) + vif(0x10)
mpg = vif(0x4A, 4, 0) + bytes(32)
for name, stream in [("unpack", unpack), ("masked", masked), ("direct", direct), ("calls", calls), ("mpg", mpg)]:
    put("fuzz_vif1", name, stream)

# ---- DMA chains (laid out at 0x10000) ---------------------------------------------------


def tag(tid, qwc, addr=0, vifwords=0):
    return q((qwc & 0xFFFF) | (tid << 28) | (addr << 32), vifwords)


CNT, NEXT, REF, CALL, RET, END = 1, 2, 3, 5, 6, 7
base = 0x10000
gif_chain = tag(CNT, len(sprite) // 16) + sprite + tag(END, 0)
call_chain = (tag(CALL, 0, base + 0x100) + tag(REF, len(triangle) // 16, base + 0x200) + tag(END, 0)).ljust(0x100, b"\0")
call_chain += tag(RET, len(sprite) // 16) + sprite
call_chain = call_chain.ljust(0x200, b"\0") + triangle
vif_chain = tag(CNT, len(unpack) // 16 + 1, 0, 0) + unpack.ljust((len(unpack) // 16 + 1) * 16, b"\0") + tag(END, 0, 0, struct.unpack("<Q", vif(0x14) + vif(0))[0])
loop = tag(CNT, len(sprite) // 16) + sprite + tag(NEXT, 0, base + 0x200)
loop = loop.ljust(0x200, b"\0") + tag(CALL, 0, base)
for name, selector, chain in [("gif_cnt_end", 0, gif_chain), ("gif_call_ret", 0, call_chain),
                              ("vif_cnt_end", 1, vif_chain), ("gif_loop", 0, loop)]:
    put("fuzz_dma_chain", name, struct.pack("<H", selector) + chain)


# ---- disc images and the installed-disc index ---------------------------------------
# The tree: nested folders, a folder whose records take two sectors, names
# with and without an extension, an empty file. fuzz_cd_index.cpp's
# kHostFiles lists its non-empty files with these sizes.
SECTOR = 2048


def pattern(n):
    return bytes((i * 7 + 1) & 0xFF for i in range(n))


def disc_tree(top):
    files = {
        "SYSTEM.CNF": b"BOOT2 = cdrom0:\\SLUS_000.00;1\nVER = 1.00\n",
        "NOEXT": pattern(100),
        "EMPTY.DAT": b"",
        "DATA/FILE.BIN": pattern(3000),
        "DATA/SUB/DEEP.DAT": pattern(5000),
        "DATA/SUB/README": pattern(17),
        "LAST.BIN": pattern(4096),
    }
    for i in range(40):
        files["BIGDIR/ENTRY_NUMBER_%03d.DAT" % i] = pattern(i + 1 if i % 8 == 0 else 0)
    for name, data in files.items():
        path = top / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def xorriso(*args):
    subprocess.run(["xorriso", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def disc_seeds(work):
    tree = work / "tree"
    disc_tree(tree)
    images = {}
    for name, options in [("plain", ["-d"]), ("dotted", []), ("rockridge", ["-R", "-J"])]:
        image = work / (name + ".iso")
        xorriso("-as", "mkisofs", "-quiet", "-iso-level", "2", "-no-pad", *options, "-o", str(image), str(tree))
        images[name] = image.read_bytes()

    # fuzz_cd_iso9660: u8 path length, the path, the disc from LBN 16 on.
    paths = ["cdrom0:\\DATA\\SUB\\DEEP.DAT;1", "DATA/FILE.BIN", "BIGDIR/ENTRY_NUMBER_039.DAT", "SYSTEM.CNF",
             "noext", "DATA/SUB", "DATA/MISSING.BIN"]
    for name, image in images.items():
        for i, path in enumerate(paths if name == "plain" else paths[:3]):
            text = path.encode()
            put("fuzz_cd_iso9660", "%s_%d" % (name, i), bytes([len(text)]) + text + image[16 * SECTOR:])

    # fuzz_cd_index: reads {u32 lbn, u16 count, u16 shortBy}, then the index
    # that the disc tests' script writes for the plain image.
    extracted = work / "installed"
    xorriso("-osirrox", "on", "-indev", str(work / "plain.iso"), "-extract", "/", str(extracted))
    index_file = work / "zarn-disc.index"
    subprocess.run([sys.executable, str(root / "tests" / "cd" / "make_disc_index.py"), str(work / "plain.iso"),
                    str(extracted), str(index_file)], check=True)
    index = index_file.read_bytes()
    lines = index.split(b"\n")
    total, header, count = (int(v) for v in lines[1].split()[:3])
    lbns = [int(line.split()[0]) for line in lines[2:2 + count]]

    def reads(*requests):
        return bytes([len(requests)]) + b"".join(struct.pack("<IHH", lbn, n, short) for lbn, n, short in requests)

    put("fuzz_cd_index", "index_only", reads() + index)
    put("fuzz_cd_index", "header_and_files",
        reads((0, header, 1), (16, 1, 1), (lbns[0], 2, 1), (lbns[1], 3, 100), (header - 1, 4, 1)) + index)
    put("fuzz_cd_index", "tail_and_refusals",
        reads((total - 1, 1, 1), (total - 1, 2, 1), (lbns[-1], 1, 0), (0xFFFF_FFFF, 2, 1), (0x8000_0000, 0, 1)) + index)


if shutil.which("xorriso"):
    with tempfile.TemporaryDirectory() as work:
        disc_seeds(pathlib.Path(work))
else:
    print("make_seeds.py: xorriso not found, no disc seeds written", file=sys.stderr)

# ---- memory-card calls ---------------------------------------------------------------
# fuzz_memcard_path: u8 root choice, then calls {u8 kind | port << 3 |
# badSlot << 5, u8 argument, path NUL (a rename: two)}. Ports 0, 1, then
# the bad ports -1 and 2.
CHDIR, OPEN, MKDIR, GETDIR, DELETE, RENAME, SETINFO, CLOSE = range(8)
READ, WRITE, RW, APPEND, CREATE, TRUNCATE = 1, 2, 3, 0x04, 0x08, 0x10


def mc(kind, path=b"", argument=0, port=0, bad_slot=False, to=None):
    call = bytes([kind | (port << 3) | (bad_slot << 5), argument]) + path + b"\0"
    return call + (to + b"\0" if to is not None else b"")


SAVE = b"BASKZR-41807SAVE"
mc_seeds = {
    "save_game": [mc(MKDIR, b"/" + SAVE), mc(CHDIR, b"/" + SAVE), mc(OPEN, b"icon.sys", WRITE | CREATE),
                  mc(CLOSE), mc(OPEN, SAVE, RW | CREATE | TRUNCATE), mc(GETDIR, b"*", 32),
                  mc(GETDIR, b"/" + SAVE + b"/*.sys", 8), mc(SETINFO, b"icon.sys"), mc(CLOSE)],
    "load_game": [mc(GETDIR, b"/*", 18), mc(CHDIR, b"mc0:/" + SAVE + b"/"), mc(OPEN, SAVE, READ),
                  mc(OPEN, b"mc0:/" + SAVE + b"/icon.sys", READ | APPEND), mc(GETDIR, b"", 255)],
    "delete_and_rename": [mc(MKDIR, b"/BASKZR-41807OPT"), mc(OPEN, b"/BASKZR-41807OPT/opt.dat", WRITE | CREATE),
                          mc(CLOSE), mc(RENAME, b"/BASKZR-41807OPT/opt.dat", to=b"/BASKZR-41807OPT/opt.bak"),
                          mc(DELETE, b"/BASKZR-41807OPT/opt.bak"), mc(DELETE, b"/BASKZR-41807OPT"),
                          mc(DELETE, b"/")],
    "escapes": [mc(OPEN, b"../../outside/keep.txt", RW | CREATE), mc(MKDIR, b"mc0:../../outside/new"),
                mc(DELETE, b"../../../game/SKZR_418.07"), mc(RENAME, b"x", to=b"../../renamed"),
                mc(CHDIR, b"C:/"), mc(OPEN, b"/SAVE/.. /.. /escape", WRITE | CREATE), mc(GETDIR, b"\\..\\..\\*", 64),
                mc(MKDIR, b"/..."), mc(OPEN, b"host0:x", WRITE | CREATE), mc(RENAME, b"/mc1", to=b"/../mc1b")],
    "separators": [mc(MKDIR, b"//SAVE///"), mc(OPEN, b"\\SAVE\\back", WRITE | CREATE),
                   mc(OPEN, b"mc1:\\SAVE\\px", WRITE | CREATE, port=1), mc(CHDIR, b"./../SAVE/z"),
                   mc(CHDIR, b"mc0:"), mc(CHDIR, b""), mc(OPEN, b"/", RW | CREATE), mc(GETDIR, b"..", 4),
                   mc(GETDIR, b"/SAVE/b?ck", 4)],
    "ports_and_slots": [mc(MKDIR, b"/P1", port=1), mc(OPEN, b"/P1/f", WRITE | CREATE, port=1),
                        mc(MKDIR, b"/BAD", port=2), mc(OPEN, b"/BAD", WRITE | CREATE, port=3),
                        mc(MKDIR, b"/SLOT", bad_slot=True), mc(GETDIR, b"/*", 8, port=1)],
    "long_names": [mc(MKDIR, b"/" + b"A" * 300), mc(OPEN, b"/" + b"B" * 1023, WRITE | CREATE),
                   mc(CHDIR, b"a/" * 500), mc(GETDIR, b"*" * 40 + b"?", 8), mc(OPEN, b"/SAVE/" + b"." * 200, READ)],
}
# A harness run takes at most 8 calls: longer lists make several seeds.
for number, (name, calls) in enumerate(mc_seeds.items()):
    for part in range(0, len(calls), 8):
        put("fuzz_memcard_path", "%s_%d" % (name, part // 8), bytes([number % 4]) + b"".join(calls[part:part + 8]))
