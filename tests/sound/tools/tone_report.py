#!/usr/bin/env python3
"""Reports on a capture of signed 16-bit little-endian stereo at 48 kHz (what
SDL's disk audio driver writes): the span from the first to the last sounding
frame, the silent gaps inside it, and per channel the power at 1 kHz and
2 kHz (Goertzel over the span), one "key=value" pair per line.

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
    gaps = 0
    longest = 0
    run = 0
    for i in range(first, last + 1):
        if left[i] == 0 and right[i] == 0:
            run += 1
        else:
            if run >= 2:
                gaps += 1
                longest = max(longest, run)
            run = 0
    print("tone_frames=%d" % (last - first + 1))
    print("gaps=%d" % gaps)
    print("longest_gap_frames=%d" % longest)
    span_l = left[first : last + 1]
    span_r = right[first : last + 1]
    for name, channel in (("left", span_l), ("right", span_r)):
        for f in (1000, 2000):
            print("%s_%d=%.6g" % (name, f, goertzel(channel, f)))


if __name__ == "__main__":
    main()
