#!/usr/bin/env python3
"""Interleaved runs of ipu_bench and `ffmpeg -threads 1` on the same 640x448
intra picture, reporting min and median macroblocks per second of each.

usage: compare_with_ffmpeg.py BUILD/tests/ipu/bench/ipu_bench [rounds]
"""
import json
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

MACROBLOCKS = (640 // 16) * (448 // 16)
COPIES = 200


def ffmpeg_rate(stream, extra):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-threads", "1", "-filter_threads", "1", "-benchmark",
                          "-i", str(stream)] + extra + ["-f", "null", "-"],
                         capture_output=True, text=True, check=True).stderr
    utime = float(re.search(r"bench: utime=([0-9.]+)s", out).group(1))
    return COPIES * MACROBLOCKS / utime


def main():
    bench = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as tmp:
        one = Path(tmp) / "one.m2v"
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=640x448:rate=25", "-frames:v", "1", "-c:v", "mpeg2video", "-g", "1",
                        "-q:v", "4", "-intra_vlc", "1", "-f", "mpeg2video", str(one)], check=True)
        many = Path(tmp) / "many.m2v"
        many.write_bytes(one.read_bytes() * COPIES)
        rates = {}
        for _ in range(rounds):
            out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.5"],
                                 capture_output=True, text=True, check=True,
                                 env={"VANTORRA_IPU_BENCH_STREAM": str(one)}).stdout
            for b in json.loads(out)["benchmarks"]:
                rates.setdefault(b["name"], []).append(b["items_per_second"])
            rates.setdefault("ffmpeg intra decode", []).append(ffmpeg_rate(many, []))
            rates.setdefault("ffmpeg decode to RGBA", []).append(ffmpeg_rate(many, ["-vf", "format=rgba"]))
        for name, values in rates.items():
            # the fastest run (least time) and the median one
            print(f"{name:28s} best {max(values) / 1e3:8.0f}k  median {statistics.median(values) / 1e3:8.0f}k macroblocks/s")


main()
