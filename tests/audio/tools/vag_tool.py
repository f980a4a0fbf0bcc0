#!/usr/bin/env python3
"""VAG files for the audio tests, written from the format alone.

  vag_tool.py encode IN.wav OUT.vag     16-bit mono WAV -> VAG (PS-ADPCM)
  vag_tool.py decode IN.vag OUT.txt     VAG -> one decoded sample per line
  vag_tool.py fixture OUT.vag           the hand-made block fixture

The encoder picks, per 28-sample block, the filter and shift whose decoded
output is closest to the input, simulating the decoder exactly. The decoder is
an independent model of the same arithmetic: prediction (h1*c1 + h2*c2 + 32)
divided by 64 truncating toward zero, output clamped to 16 bits, shifts above
12 read as 9 and filters above 4 as filter 0.
"""
import struct
import sys
import wave

FILTERS = [(0, 0), (60, 0), (115, -52), (98, -55), (122, -60)]


def clamp16(v):
    return max(-32768, min(32767, v))


def div_trunc(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def predict(f, h1, h2):
    c1, c2 = FILTERS[f]
    return div_trunc(h1 * c1 + h2 * c2 + 32, 64)


def decode_block(block, h1, h2):
    shift = block[0] & 0x0F
    if shift > 12:
        shift = 9
    f = (block[0] >> 4) & 0x07
    if f > 4:
        f = 0
    out = []
    for j in range(28):
        byte = block[2 + j // 2]
        nib = (byte >> 4) if j & 1 else (byte & 0x0F)
        s = (nib - 16 if nib >= 8 else nib) << (12 - shift)
        if f:
            s += predict(f, h1, h2)
        v = clamp16(s)
        out.append(v)
        h1, h2 = v, h1
    return out, h1, h2


def decode_file(data):
    assert len(data) >= 48 and data[:4] in (b"VAGp", b"pGAV")
    size = struct.unpack(">I", data[12:16])[0]
    blocks = min((size + 15) // 16, (len(data) - 48) // 16)
    h1 = h2 = 0
    pcm = []
    for i in range(blocks):
        out, h1, h2 = decode_block(data[48 + 16 * i:64 + 16 * i], h1, h2)
        pcm += out
    return pcm


def encode_block(x, h1, h2, flags):
    best = None
    for f in range(5):
        # Estimate the residual's range from the ideal history, then try the
        # shifts around the one that fits it.
        p1, p2, peak = h1, h2, 0
        for v in x:
            peak = max(peak, abs(v - (predict(f, p1, p2) if f else 0)))
            p1, p2 = v, p1
        shift = 12
        while shift > 0 and peak > (7 << (12 - shift)):
            shift -= 1
        for sh in range(max(0, shift - 1), min(12, shift + 1) + 1):
            err, q1, q2, nibs = 0, h1, h2, []
            step = 1 << (12 - sh)
            for v in x:
                pred = predict(f, q1, q2) if f else 0
                r = v - pred
                n = max(-8, min(7, (r + (step >> 1)) // step))  # nearest step
                out = clamp16((n << (12 - sh)) + pred)
                err += (out - v) ** 2
                nibs.append(n & 0x0F)
                q1, q2 = out, q1
                if best is not None and err >= best[0]:
                    break
            else:
                if best is None or err < best[0]:
                    best = (err, f, sh, nibs, q1, q2)
    _, f, sh, nibs, q1, q2 = best
    data = bytes([(f << 4) | sh, flags]) + bytes(nibs[2 * k] | (nibs[2 * k + 1] << 4) for k in range(14))
    return data, q1, q2


def vag_header(data_size, rate, name=b"vantorra"):
    return (b"VAGp" + struct.pack(">I", 0x20) + b"\0" * 4 + struct.pack(">II", data_size, rate) +
            b"\0" * 12 + name[:16].ljust(16, b"\0"))


def encode(wav_path, vag_path):
    with wave.open(wav_path, "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2
        rate = w.getframerate()
        frames = w.readframes(w.getnframes())
    pcm = list(struct.unpack("<%dh" % (len(frames) // 2), frames))
    pcm += [0] * (-len(pcm) % 28)
    h1 = h2 = 0
    body = bytearray()
    nblocks = len(pcm) // 28
    for i in range(nblocks):
        flags = 1 if i == nblocks - 1 else 0
        block, h1, h2 = encode_block(pcm[28 * i:28 * i + 28], h1, h2, flags)
        body += block
    with open(vag_path, "wb") as out:
        out.write(vag_header(len(body), rate) + body)


def fixture_blocks():
    """Blocks chosen to reach every filter, the shift and filter fallbacks,
    clamping at both ends and the truncating prediction."""
    ramp = bytes((k & 0x0F) | (((k + 7) & 0x0F) << 4) for k in range(14))
    blocks = [
        bytes([0x00, 0x00]) + bytes([0x88] * 14),           # filter 0 shift 0: -8 << 12 = -32768
        bytes([0x0C, 0x00]) + bytes([0x77] * 14),           # shift 12: +7 each
        bytes([0x04, 0x02]) + ramp,                         # filter 0 shift 4
        bytes([0x12, 0x00]) + bytes([0x7F] * 14),           # filter 1: prediction climbs to the clamp
        bytes([0x20, 0x00]) + bytes([0x99] * 14),           # filter 2 shift 0: down to -32768
        bytes([0x35, 0x00]) + ramp,                         # filter 3
        bytes([0x4B, 0x00]) + bytes([0x10, 0x0F] * 7),      # filter 4, small steps
        bytes([0x1D, 0x00]) + ramp,                         # shift 13 reads as 9
        bytes([0x5E, 0x00]) + ramp,                         # filter 5 as 0, shift 14 as 9
        bytes([0x7F, 0x03]) + bytes([0xF1] * 14),           # filter 7 as 0, shift 15 as 9, loop flags
        bytes([0x1C, 0x00]) + bytes([0x0F] * 14),           # filter 1 near zero: (-60 + 32) / 64 truncates to 0
        bytes([0x4C, 0x01]) + bytes([0x00] * 14),           # filter 4 on zero residuals follows its history, end flag
    ]
    return b"".join(blocks)


def main():
    cmd = sys.argv[1]
    if cmd == "encode":
        encode(sys.argv[2], sys.argv[3])
    elif cmd == "decode":
        with open(sys.argv[2], "rb") as f:
            pcm = decode_file(f.read())
        with open(sys.argv[3], "w") as out:
            out.write("".join("%d\n" % v for v in pcm))
    elif cmd == "fixture":
        body = fixture_blocks()
        with open(sys.argv[2], "wb") as out:
            out.write(vag_header(len(body), 22050, b"fixture") + body)
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
