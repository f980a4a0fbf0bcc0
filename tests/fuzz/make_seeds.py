#!/usr/bin/env python3
"""Writes the fuzzing harnesses' seed corpora: the committed guest ELFs and
the small MPEG fixtures as they are, and a few well-formed GIF packets,
VIF1 code streams and DMA chains built here, one folder per harness.

    make_seeds.py <source root> <output folder>
"""
import pathlib
import shutil
import struct
import sys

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
