#!/usr/bin/env python3
"""Reports on a capture of signed 16-bit little-endian stereo at 48 kHz (what
SDL's disk audio driver writes): the span from the first to the last sounding
frame, the silent gaps inside it, the sounding frames, and per channel the
power at 1 kHz and 2 kHz (Goertzel over the longest stretch without a gap),
one "key=value" pair per line.

  tone_report.py CAPTURE
"""
import math
import struct
import sys

RATE = 48000


def goertzel(samples, frequency):
    k = 2.0 * math.cos(2.0 * math.pi * frequency / RATE)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + k * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / max(1, len(samples)) ** 2


def main():
    data = open(sys.argv[1], "rb").read()
    frames = len(data) // 4
    pairs = struct.unpack("<%dh" % (2 * frames), data[: 4 * frames])
    left, right = pairs[0::2], pairs[1::2]
    sounding = [i for i in range(frames) if left[i] != 0 or right[i] != 0]
    print("captured_frames=%d" % frames)
    if not sounding:
        print("tone_frames=0")
        return
    first, last = sounding[0], sounding[-1]
    # The tones cross zero together only one frame at a time; two silent
    # frames in a row inside the span are a gap in the stream.
    gaps = []
    start = None
    for i in range(first, last + 2):
        silent = i <= last and left[i] == 0 and right[i] == 0
        if silent and start is None:
            start = i
        elif not silent and start is not None:
            if i - start >= 2:
                gaps.append((start, i))
            start = None
    gap_frames = sum(b - a for a, b in gaps)
    # The longest stretch without a gap carries the tone measurement.
    edges = [first] + [x for g in gaps for x in g] + [last + 1]
    segments = [(edges[i], edges[i + 1]) for i in range(0, len(edges), 2)]
    a, b = max(segments, key=lambda s: s[1] - s[0])
    print("span_frames=%d" % (last - first + 1))
    print("tone_frames=%d" % (last - first + 1 - gap_frames))
    print("gaps=%d" % len(gaps))
    print("longest_gap_frames=%d" % max([y - x for x, y in gaps], default=0))
    print("measured_frames=%d" % (b - a))
    for name, channel in (("left", left[a:b]), ("right", right[a:b])):
        for f in (1000, 2000):
            print("%s_%d=%.6g" % (name, f, goertzel(channel, f)))


if __name__ == "__main__":
    main()
