#!/usr/bin/env python3
"""Reports on a capture of signed 16-bit little-endian stereo at 48 kHz (what
SDL's disk audio driver writes): the sounding frames (from the first to the
last frame that is not silent), the silent gaps inside them (32 silent
frames or more), the longest stretch without a gap, and per channel the power
at the demo's tone (600 Hz) and off it (1 kHz), by Goertzel over that
stretch, one "key=value" pair per line.

  tone_power.py CAPTURE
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
    first, last = (sounding[0], sounding[-1] + 1) if sounding else (0, 0)
    print("sounding_frames=%d" % (last - first))
    # Stretches between gaps of GAP silent frames or more.
    GAP = 32
    stretches = []
    start = previous = None
    for i in sounding:
        if start is None:
            start = i
        elif i - previous > GAP:
            stretches.append((start, previous + 1))
            start = i
        previous = i
    if start is not None:
        stretches.append((start, previous + 1))
    print("gaps=%d" % max(0, len(stretches) - 1))
    a, b = max(stretches, key=lambda s: s[1] - s[0]) if stretches else (0, 0)
    print("stretch_frames=%d" % (b - a))
    for name, channel in (("left", left), ("right", right)):
        part = channel[a:b]
        print("%s_600=%.6g" % (name, goertzel(part, 600)))
        print("%s_1000=%.6g" % (name, goertzel(part, 1000)))


if __name__ == "__main__":
    main()
