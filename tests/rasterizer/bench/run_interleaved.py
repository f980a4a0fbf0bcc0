#!/usr/bin/env python3
"""Interleaved runs of rasterizer_bench: every round runs each benchmark
once, the memset reference among them, and the script reports the median
and the best (highest) items per second of each over the rounds.

usage: run_interleaved.py BUILD/tests/rasterizer/bench/rasterizer_bench [rounds] [filter]
"""
import json
import statistics
import subprocess
import sys


def main():
    bench = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    extra = ["--benchmark_filter=" + sys.argv[3]] if len(sys.argv) > 3 else []
    rates = {}
    for _ in range(rounds):
        out = subprocess.run([bench, "--benchmark_format=json", "--benchmark_min_time=0.3"] + extra,
                             capture_output=True, text=True, check=True).stdout
        for b in json.loads(out)["benchmarks"]:
            rates.setdefault(b["name"], []).append(b["items_per_second"])
    print(f"{'benchmark':40} {'median':>10} {'best':>10}  (items/s, {rounds} rounds)")
    for name, r in rates.items():
        print(f"{name:40} {statistics.median(r) / 1e6:9.1f}M {max(r) / 1e6:9.1f}M")


if __name__ == "__main__":
    main()
