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

# ---- SIF DMA batches and SIF RPC calls -------------------------------------------------
# Shaped as our guest programs' own RPC clients send them (sif_fileread.c,
# pad_read.c, sound_server.c, demo.c): the SIF init packet that announces the
# EE receive buffer, bind packets, and call packets after their send data
# aimed at the server block + 0x100. Command packets go to the IOP command
# area those programs use. Server blocks come from the IOP heap in bind order.

SIF_INIT, SIF_BIND, SIF_CALL, SIF_RESET = 0x80000002, 0x80000009, 0x8000000A, 0x80000003
SIF_COMMAND = 0x40
IOP_COMMAND_AREA = 0x01EFF000
IOP_HEAP_BASE = 0x01A00000
# id, server block bytes
SERVERS = {"fileio": (0x80000001, 2304), "cdinit": (0x80000592, 272), "cdscmd": (0x80000593, 272),
           "iopheap": (0x80000003, 272), "loadfile": (0x80000006, 2304), "padman": (0x80000100, 2304),
           "mcserv": (0x80000400, 2304), "cdsearch": (0x80000597, 2304), "libozms2": (0x80000604, 2304)}
MODULES = ["SIO2MAN", "PADMAN", "MCMAN", "MCSERV", "LIBSD", "LIBOZMS2"]
OZM = {"shutdown": 0x202, "pcm_create": 0x7000A7D, "state": 0x50F2E, "batch": 0x7C40012F, "release": 0x400082,
       "start": 0x13800601, "output": 0x40072C, "check": 0x400685, "media": 0x400A46}


def words(*w):
    return struct.pack("<%dI" % len(w), *w)


def sif_record(source, destination, size, attributes=0):
    return struct.pack("<IIiI", source, destination, size, attributes)


def module_request(name):
    return bytes(8) + ("cdrom0:\\%s.IRX;1" % name).encode().ljust(504, b"\0")


def open_request(path):
    return words(1) + path.encode().ljust(1024, b"\0")


def search_request(name, record):
    return bytes(36) + name.encode().ljust(256, b"\0") + words(record)


def pad_request(command, port=0, slot=0, mode=0, argument=0):
    return words(command, port, slot, mode, argument).ljust(128, b"\0")


def ozm_start_config():
    # The sound_server.c start: table sizes at +8, +24, +28, +32, +36.
    config = bytearray(312)
    for offset, value in [(8, 4), (24, 8), (28, 6), (32, 2), (36, 1)]:
        struct.pack_into("<I", config, offset, value)
    return bytes(config)


def ozm_stream_batch():
    batch = bytearray(1988)
    struct.pack_into("<I", batch, 1540 + 4, 0x10000000)
    struct.pack_into("<I", batch, 1540 + 20, 0x1000)
    return bytes(batch)


class SifDmaSeed:
    """fuzz_sif_dma: u16 n, n bytes at DATA, then batches of a control byte
    (count, table placement) and their records. The first 512 bytes of the
    data hold the reply, client and receive records, packets follow, and from
    SCRATCH the buffers that requests name."""
    DATA = 0x00101000
    SCRATCH = DATA + 0x4000

    def __init__(self):
        self.data = bytearray(0x8000)
        self.free = 0x200
        self.batches = []
        self.heap = IOP_HEAP_BASE
        self.blocks = {}
        self.reply = self.DATA
        self.client = self.DATA + 0x40
        self.request = self.DATA + 0x80

    def place(self, blob):
        at = self.free
        assert at + len(blob) <= self.SCRATCH - self.DATA
        self.data[at:at + len(blob)] = blob
        self.free = (at + len(blob) + 63) & ~63
        return self.DATA + at

    def batch(self, records, placement=0):
        self.batches.append(bytes([len(records) | placement << 6]) + b"".join(records))

    def init(self):
        self.batch([sif_record(self.place(words(20, 0, SIF_INIT, 0, self.reply)), IOP_COMMAND_AREA, 20, SIF_COMMAND)])

    def header(self, command):
        return words(64, 0, command, 0, 1, self.request, 1, self.client)

    def bind(self, server):
        server_id, size = SERVERS[server]
        self.blocks[server] = self.heap
        self.heap += (size + 63) & ~63
        packet = self.place((self.header(SIF_BIND) + words(server_id)).ljust(64, b"\0"))
        self.batch([sif_record(packet, IOP_COMMAND_AREA, 64, SIF_COMMAND)])

    def call(self, server, function, send=b"", receive_size=4, receive=None, mode=1):
        block = self.blocks[server]
        receive = self.DATA + 0xC0 if receive is None else receive
        packet = self.place((self.header(SIF_CALL) + words(function, len(send), receive if receive_size else 0,
                                                           receive_size, mode, block)).ljust(64, b"\0"))
        records = []
        if send:
            records.append(sif_record(self.place(send), block + 0x100, (len(send) + 15) & ~15))
        records.append(sif_record(packet, IOP_COMMAND_AREA, 64, SIF_COMMAND))
        self.batch(records)

    def bytes(self):
        data = bytes(self.data).rstrip(b"\0")
        return struct.pack("<H", len(data)) + data + b"".join(self.batches)


def sif_dma_seeds():
    D = SifDmaSeed.DATA
    B = SifDmaSeed.SCRATCH
    seeds = {}

    s = SifDmaSeed()
    s.init()
    s.batch([sif_record(s.place(words(16, 0, SIF_INIT, 1)), IOP_COMMAND_AREA, 16, SIF_COMMAND)])
    seeds["init_sreg"] = s

    # sif_fileread.c: open, read in 8 KiB chunks, close.
    s = SifDmaSeed()
    s.init()
    s.bind("fileio")
    s.call("fileio", 0, open_request("cdrom0:\\DATA\\FILE.BIN;1"))
    s.call("fileio", 2, words(3, B, 8192, D + 0x140))
    s.call("fileio", 4, words(3, 100, 0))
    s.call("fileio", 1, words(3))
    seeds["fileio_read"] = s

    # demo.c: the disc's initialisation and file search, then a host file.
    s = SifDmaSeed()
    s.init()
    s.bind("cdinit")
    s.call("cdinit", 0, words(0), 16)
    s.bind("cdsearch")
    s.call("cdsearch", 0, search_request("\\DATA\\FILE.BIN;1", D + 0x180))
    s.bind("fileio")
    s.call("fileio", 0, open_request("host0:HOST.TXT"))
    seeds["cd_search"] = s

    # pad_read.c: load SIO2MAN and PADMAN, bind the pad server, open port 0.
    s = SifDmaSeed()
    s.init()
    s.bind("loadfile")
    s.call("loadfile", 0, module_request("SIO2MAN"), 8)
    s.call("loadfile", 0, module_request("PADMAN"), 8)
    s.bind("padman")
    s.call("padman", 1, pad_request(1, argument=B + 0x3000), 128)
    s.call("padman", 1, pad_request(6, mode=1, argument=3), 128)
    seeds["pad_open"] = s

    # sound_server.c: the sound modules and the sound library's calls, after
    # the guest's EE sound server is in its RPC queues (a plain copy puts the
    # root word, a queue record and the server record in place).
    s = SifDmaSeed()
    root = 0x4DF3E8
    queues = bytearray(0x38 + 12)
    struct.pack_into("<I", queues, 0, root + 0x18)
    struct.pack_into("<I", queues, 0x18 + 8, root + 0x38)
    struct.pack_into("<III", queues, 0x38, 0x80000605, 0x2B91A8, 0x4D4000)
    s.batch([sif_record(s.place(bytes(queues)), root, len(queues))])
    s.init()
    s.bind("loadfile")
    s.call("loadfile", 0, module_request("LIBSD"), 8)
    s.call("loadfile", 0, module_request("LIBOZMS2"), 8)
    s.bind("libozms2")
    s.call("libozms2", OZM["start"], ozm_start_config(), 4)
    s.call("libozms2", OZM["pcm_create"], words(0x100000, 2, 2, 256, 1024, 48000, 0x5EED), 8)
    s.call("libozms2", OZM["batch"], ozm_stream_batch(), 0)
    s.call("libozms2", OZM["state"], b"", 1292, receive=B)
    s.call("libozms2", OZM["release"], words(0x20000000), 0)
    s.call("libozms2", OZM["shutdown"], b"", 0)
    seeds["sound_library"] = s

    # The memory-card server, then the IOP heap server: a block taken and
    # given back.
    s = SifDmaSeed()
    s.init()
    s.bind("loadfile")
    for m in ("SIO2MAN", "MCMAN", "MCSERV"):
        s.call("loadfile", 0, module_request(m), 8)
    s.bind("mcserv")
    s.call("mcserv", 1, words(0, 0, 0, 1, 1, 1, 0, B).ljust(48, b"\0"))
    s.call("mcserv", 12, (words(0, 0, 0, 0, B + 0x400) + b"/").ljust(1044, b"\0"))
    s.call("mcserv", 254, b"", 12)
    s.bind("iopheap")
    s.call("iopheap", 1, words(0x1000))
    s.call("iopheap", 2, words(s.heap))
    seeds["cards_and_heap"] = s

    # The game's one IOP reset, with its replacement image on the disc.
    s = SifDmaSeed()
    s.init()
    argument = b"rom0:UDNL cdrom0:\\IOPRP243.IMG;1"
    reset = (words(104, 0, SIF_RESET, 0, len(argument), 0) + argument).ljust(104, b"\0")
    s.batch([sif_record(s.place(reset), IOP_COMMAND_AREA, 104, SIF_COMMAND)])
    s.init()
    s.bind("fileio")
    seeds["iop_reset"] = s

    # Plain copies: kseg0 and uncached addresses, the scratchpad, records of
    # size 0 and below, and tables in each placement.
    s = SifDmaSeed()
    plain = s.place(bytes((i * 7 + 1) & 0xFF for i in range(256)))
    s.batch([sif_record(plain, 0x300000, 256), sif_record(plain, 0x300000, 0), sif_record(plain, 0x300000, -5)])
    s.batch([sif_record(0x20000000 + plain, 0x80310000, 16), sif_record(0x310000, 0x70000100, 16)], 1)
    s.batch([sif_record(plain, plain + 3, 100), sif_record(plain + 40, plain + 17, 100)], 2)
    s.batch([sif_record(plain, 0x300000, 16)] * 9, 3)
    s.batch([sif_record(plain, 0x300000, 16), sif_record(0x1FFFFF0, 0x300000, 32)])
    seeds["plain_copies"] = s
    return seeds


for name, seed in sif_dma_seeds().items():
    put("fuzz_sif_dma", name, seed.bytes())


class SifRpcSeed:
    """fuzz_sif_rpc: a module byte, then host and kernel operations."""
    SPARE = 0x00104000
    HOST_INDEX = {"fileio": 0, "cdinit": 1, "cdscmd": 2, "iopheap": 3, "loadfile": 4, "padman": 5, "mcserv": 7,
                  "cdsearch": 8, "libozms2": 9}

    def __init__(self, modules=0, sound_server=False):
        self.out = bytearray([modules | (0x40 if sound_server else 0)])

    def host_bind(self, server):
        self.out += bytes([0, self.HOST_INDEX[server]])

    def host_call(self, server, function, send=b"", receive_size=4, flags=0):
        self.out += bytes([1, self.HOST_INDEX[server]]) + struct.pack("<IHHB", function, len(send), receive_size, flags)
        self.out += struct.pack("<H", len(send)) + send

    def kernel_bind(self, slot, server_id):
        self.out += bytes([2, slot]) + words(server_id)

    def kernel_call(self, slot, function, send=b"", receive_size=0, mode=0, flags=0, end=0, param=0):
        self.out += bytes([3, slot | flags]) + words(function, mode, len(send), receive_size, end, param)
        self.out += struct.pack("<H", len(send)) + send


CHAIN = 0x40  # send word 0 := the previous reply word (a descriptor)


def sif_rpc_seeds():
    P = SifRpcSeed.SPARE
    seeds = {}
    s = SifRpcSeed()
    for function, send in [(2, words(0, P, 8192, P + 0x3000)), (4, words(0, 16, 0)), (1, words(0))]:
        s.host_call("fileio", 0, open_request("cdrom0:\\DATA\\FILE.BIN;1"))
        s.host_call("fileio", function, send, flags=CHAIN)
    s.host_call("fileio", 0, open_request("host0:HOST.TXT"))
    s.host_call("fileio", 255, words(0))
    seeds["fileio"] = s

    s = SifRpcSeed()
    s.host_call("cdinit", 0, words(0), 16)
    s.host_call("cdscmd", 3, b"", 4)
    s.host_call("cdscmd", 0x22, words(1), 4)
    s.host_call("cdsearch", 0, search_request("\\DATA\\FILE.BIN;1", P))
    seeds["disc"] = s

    s = SifRpcSeed(modules=0x03)
    s.host_call("padman", 1, pad_request(16, argument=P), 128)
    s.host_call("padman", 1, pad_request(1, argument=P + 0x100), 128)
    s.host_call("padman", 1, pad_request(6, mode=1, argument=3), 128)
    s.host_call("padman", 1, pad_request(8) [:12] + bytes([0, 1, 0xFF, 0xFF, 0xFF, 0xFF]).ljust(116, b"\0"), 128)
    s.host_call("padman", 1, pad_request(12), 128)
    s.host_call("padman", 1, pad_request(18), 128)
    s.host_call("padman", 1, pad_request(14), 128)
    seeds["pad"] = s

    s = SifRpcSeed(modules=0x0D)
    s.host_call("mcserv", 254, b"", 12)
    s.host_call("mcserv", 1, words(0, 0, 0, 1, 1, 1, 0, P).ljust(48, b"\0"))
    s.host_call("mcserv", 12, (words(0, 0, 0, 0, P + 0x400) + b"/").ljust(1044, b"\0"))
    s.host_call("iopheap", 1, words(0x1000))
    s.host_call("iopheap", 2, words(0), flags=CHAIN)
    s.host_call("loadfile", 255, b"", 4)
    seeds["cards_and_heap"] = s

    s = SifRpcSeed(modules=0x30, sound_server=True)
    s.host_call("libozms2", OZM["start"], ozm_start_config(), 4)
    s.host_call("libozms2", OZM["pcm_create"], words(0x100000, 2, 2, 256, 1024, 48000, 0x5EED), 8)
    s.host_call("libozms2", OZM["batch"], ozm_stream_batch(), 0)
    s.host_call("libozms2", OZM["state"], b"", 1292)
    s.host_call("libozms2", OZM["media"], b"movie.pss".ljust(128, b"\0"), 8)
    s.host_call("libozms2", OZM["output"], words(1), 4)
    s.host_call("libozms2", OZM["check"], words(0x20000000), 4)
    s.host_call("libozms2", OZM["release"], words(0x20000000), 0)
    s.host_call("libozms2", OZM["shutdown"], b"", 0, flags=0x04)
    seeds["sound_library"] = s

    # The SDK client: the sound driver's command stream (server 0) and its
    # status queries (server 1), the sound library's remote server, and a
    # server the host does not answer (the reply is then the send data).
    s = SifRpcSeed()
    s.kernel_bind(0, 0)
    s.kernel_bind(1, 1)
    s.kernel_bind(2, 0x80000701)
    s.kernel_bind(3, 0x12345678)
    s.kernel_call(0, 0, bytes([0x10, 0x20, 3, 0, 0, 0, 0x21, 3, 0x28, 1] + [0] * 6 + [0xFF]))
    s.kernel_call(1, 18, b"", 16)
    s.kernel_call(1, 19, b"", 16, mode=1)
    s.kernel_call(2, 0x8010, words(1, 2, 0x1000, 0x5000, 0x6000, 0x7000), 16)
    s.kernel_call(3, 7, words(1, 2, 3, 4), 16)
    seeds["kernel_client"] = s
    return seeds


for name, seed in sif_rpc_seeds().items():
    put("fuzz_sif_rpc", name, bytes(seed.out))

# ---- the guest printf engine -------------------------------------------------------------
# The formats our guest programs pass to the printf family (libc_calls.c,
# bind_calls.c, font_vu0.c) with their arguments, laid out as a guest call
# lays them out: slots a0..t3, then the words from sp+16, a 64-bit value or
# double in an even slot pair; in a va_list, at the next multiple of 8.
import re

PRINTF_STRINGS = 0x00101000
PRINTF_VALIST = 0x00102004
PRINTF_ENTRIES = {"snprintf": (0, 3), "sprintf": (1, 2), "vsprintf": (2, 2), "engine": (3, None)}


def printf_seed(entry, fmt, args, size=0, first_slot=1, flags=0):
    code, slot = PRINTF_ENTRIES[entry]
    strings = bytearray()
    values = []
    for kind, value in args:
        if kind == "s":
            values.append(("i", PRINTF_STRINGS + len(strings)))
            strings += value.encode("latin-1") + b"\0"
        elif kind == "d":
            values.append(("q", struct.unpack("<Q", struct.pack("<d", value))[0]))
        else:
            values.append((kind, value & (0xFFFFFFFF if kind == "i" else 0xFFFFFFFFFFFFFFFF)))
    regs, stack = [0] * 8, [0] * 32
    if entry == "vsprintf":
        address = PRINTF_VALIST
        for kind, value in values:
            if kind == "q":
                address = (address + 7) & ~7
                stack[(address - PRINTF_VALIST) // 4] = value & 0xFFFFFFFF
                stack[(address - PRINTF_VALIST) // 4 + 1] = value >> 32
                address += 8
            else:
                stack[(address - PRINTF_VALIST) // 4] = value
                address += 4
    else:
        slot = first_slot if slot is None else slot

        def set_slot(n, v):
            if n < 8:
                regs[n] = v
            else:
                stack[n - 8] = v
        for kind, value in values:
            if kind == "q":
                slot += slot & 1
                set_slot(slot, value & 0xFFFFFFFF)
                set_slot(slot + 1, value >> 32)
                slot += 2
            else:
                set_slot(slot, value)
                slot += 1
    mode = code | flags | (first_slot << 4 if entry == "engine" else 0)
    return (bytes([mode]) + struct.pack("<H", size) + words(*regs) + words(*stack) +
            struct.pack("<H", len(strings)) + bytes(strings) + fmt.encode("latin-1"))


def i(v):
    return ("i", v)


def i64(v):
    return ("q", v)


def d(v):
    return ("d", v)


def s(v):
    return ("s", v)


guest_printf_calls = [
    # libc_calls.c
    ("sprintf", "%d|%s", [i(-54), s("guest")], {}),
    ("sprintf", "%.3f", [d(2.5)], {}),
    ("sprintf", "%llx", [i64(0x0123456789ABCDEF)], {}),
    ("snprintf", "%s", [s("truncated text")], {"size": 6}),
    ("vsprintf", "%d %s %.2f %lld %x %c|%5s|", [i(7), s("va"), d(1.25), i64(-5), i(0xABC), i(ord("q")), s("r")], {}),
    ("engine", "%s %d\n", [s("line"), i(36)], {"first_slot": 2}),
    ("engine", "%s=%d\n", [s("printf"), i(5)], {"first_slot": 1}),
    # bind_calls.c
    ("sprintf", "signed %d unsigned %u", [i(-222), i(0x5E)], {}),
    ("sprintf", "hex %x char %c", [i(0x5EED00DE), i(ord("q"))], {}),
    ("sprintf", "text [%s] 100%%", [s("bound by name")], {}),
    ("sprintf", "%s-%d", [s("ptr"), i(36)], {}),
    ("sprintf", "through a pointer: %s (%u)", [s("ptr-36"), i(6)], {}),
    ("sprintf", "%s", [s("")], {}),
    # font_vu0.c (packet, x, y, then the format)
    ("engine", "Ab %d!\xE9", [i(7)], {"first_slot": 4}),
    # The same formats at the edges: a buffer of 0 and 1 bytes, the
    # scratchpad, a format that ends at the end of RAM.
    ("snprintf", "%d|%s", [i(-54), s("guest")], {"size": 0}),
    ("snprintf", "%d|%s", [i(-54), s("guest")], {"size": 1}),
    ("sprintf", "%d %s %.2f %lld %x %c|%5s|", [i(7), s("va"), d(1.25), i64(-5), i(0xABC), i(ord("q")), s("r")],
     {"flags": 8}),
    ("snprintf", "text [%s] 100%%", [s("bound by name")], {"size": 9, "flags": 4}),
]
for n, (entry, fmt, args, options) in enumerate(guest_printf_calls):
    put("fuzz_printf", "%02d_%s" % (n, entry), printf_seed(entry, fmt, args, **options))

# Every other format literal of a printf-family call in the guest sources, with
# a few argument words of each kind.
known = {c[1] for c in guest_printf_calls}
literal = re.compile(r'\b\w*printf\w*\s*\([^;"]*"((?:[^"\\]|\\.)*)"')
for source in sorted((root / "guest").rglob("*.c")):
    for match in literal.finditer(source.read_text(encoding="latin-1")):
        fmt = match.group(1).encode("latin-1").decode("unicode_escape")
        if fmt not in known:
            known.add(fmt)
            put("fuzz_printf", "guest_%02d" % len(known),
                printf_seed("engine", fmt, [i(36), s("guest"), d(0.5), i(7)], first_slot=1))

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
