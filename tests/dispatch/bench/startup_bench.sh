#!/bin/sh
# Whole-process start-up of a trivial guest through the real executable,
# interleaved between two builds (never run by ctest):
#   tests/dispatch/bench/startup_bench.sh <trivial.elf> <runs> <Vantorra> [<Vantorra of another build>...]
# Each executable runs `--probe=1000 trivial.elf` (the guest's main returns at
# once, so the run is start-up, one dispatch or two and the probe summary);
# the rounds alternate between the executables. Prints min and median wall
# time in milliseconds per executable.
# A trivial guest: `int main(void) { return 0; }` built with the guest flags
# and guest/crt0.S, translated and built into Vantorra_external
# (-DVANTORRA_EXTERNAL_TRANSLATION, see tools/translator/README.md).
set -eu
if [ $# -lt 3 ]; then
    echo "Usage: $0 <trivial.elf> <runs> <Vantorra> [<Vantorra>...]" >&2
    exit 2
fi
elf=$1
runs=$2
shift 2
python3 - "$elf" "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
elf, runs, exes = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times = {e: [] for e in exes}
for _ in range(runs):
    for e in exes:
        start = time.perf_counter()
        subprocess.run([e, "--probe=1000", elf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[e].append((time.perf_counter() - start) * 1000)
for e in exes:
    t = times[e]
    print(f"{e}: min {min(t):.1f} ms, median {statistics.median(t):.1f} ms over {len(t)} runs")
PY
