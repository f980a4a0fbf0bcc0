#!/bin/sh
# Whole-process benchmark of the CPU-bound guest kernels (guest/bench/kernels.c),
# each built three ways and run as a user runs them:
#   translated  the guest build translated and built into its own Vantorra
#               executable (the build-any-ELF path), run as
#               `Vantorra --probe=N kernel.elf`, dispatch hook installed
#   native      the same C built for the host with -O2
#   qemu        a generic static mipsel build (-O2) under qemu-mipsel
# Runs are interleaved (translated, native, qemu for every kernel, then the next
# round); each kernel's three results must print the same line (a kernel
# whose results differ is listed). Prints the
# min and median wall time of each, and their ratios.
#   tests/translator/bench/kernels_bench.sh <work folder> [rounds (default 5)] [kernel numbers...]
set -eu
if [ $# -lt 1 ]; then
    echo "Usage: $0 <work folder> [rounds] [kernels...]" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
rounds=${2:-5}
[ $# -ge 2 ] && shift 2 || shift 1
kernels=${*:-1 2 3 4 5 6 7 8}
jobs=${VANTORRA_BENCH_JOBS:-6}
src=$repo/guest/bench/kernels.c
guest_flags="-O2 -march=r5900 -mabi=32 -msingle-float -mno-abicalls -fno-pic -G0 -ffreestanding -nostdlib
  -static -no-pie -fno-jump-tables -fno-builtin -fno-tree-loop-distribute-patterns -fno-math-errno
  -ffp-contract=off -mdivide-breaks -Wl,--build-id=none -Wl,-z,max-page-size=16 -I$repo/guest/include
  -T $repo/guest/guest.ld"

# One build tree for every kernel: the runtime is compiled once and each
# kernel's translation is linked into its own executable.
cmake -S "$repo" -B "$work/build" -DVANTORRA_BUILD_TESTS=OFF -DVANTORRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$work/build" --target vantorra_translate -j "$jobs" >/dev/null
# The three builds run the same loops: without these flags GCC turns the
# kernels' fill and copy loops into calls of the C library's memset and
# memcpy in the native and qemu builds (hand-written, word- or vector-wide),
# which the freestanding guest build has no counterpart of.
same_loops="-fno-builtin -fno-tree-loop-distribute-patterns"
for k in $kernels; do
    # shellcheck disable=SC2086
    mipsel-linux-gnu-gcc $guest_flags -DVANTORRA_GUEST -DBENCH_KERNEL=$k "$repo/guest/crt0.S" \
        "$repo/guest/lib/guest_support.c" "$src" -o "$work/guest$k.elf"
    # shellcheck disable=SC2086
    mipsel-linux-gnu-gcc -O2 -static -fno-math-errno $same_loops -I"$repo/guest/include" -DBENCH_KERNEL=$k \
        "$src" -o "$work/mipsel$k"
    # shellcheck disable=SC2086
    cc -O2 -fno-math-errno -ffp-contract=off $same_loops -I"$repo/guest/include" -DBENCH_KERNEL=$k "$src" \
        -o "$work/native$k"
    "$work/build/tools/translator/vantorra_translate" "$work/guest$k.elf" "$work/generated$k" \
        --namespace guest_program >/dev/null
    cmake -S "$repo" -B "$work/build" -DVANTORRA_EXTERNAL_TRANSLATION="$work/generated$k" >/dev/null
    cmake --build "$work/build" --target Vantorra_external -j "$jobs" >/dev/null
    cp "$(find "$work/build" -name Vantorra_external -type f | head -1)" "$work/Vantorra$k"
done

python3 - "$work" "$rounds" $kernels <<'PY'
import os, statistics, subprocess, sys, time
work, rounds, kernels = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
env = dict(os.environ, ZARN_TRACE_SERIAL="1")
ways = {
    "translated": lambda k: ([f"{work}/Vantorra{k}", "--probe=4000000000", f"{work}/guest{k}.elf"], "stderr"),
    "native": lambda k: ([f"{work}/native{k}"], "stdout"),
    "qemu": lambda k: (["qemu-mipsel", f"{work}/mipsel{k}"], "stdout"),
}
times = {(k, w): [] for k in kernels for w in ways}
lines = {}
for r in range(rounds):
    for k in kernels:
        for w, make in ways.items():
            cmd, stream = make(k)
            start = time.perf_counter()
            p = subprocess.run(cmd, env=env, capture_output=True, text=True)
            times[(k, w)].append(time.perf_counter() - start)
            out = p.stdout if stream == "stdout" else p.stderr
            result = [l for l in out.splitlines() if len(l.split()) == 2 and len(l.split()[1]) == 8]
            lines[(k, w)] = result[-1] if result else "(no result)"
            print(f"round {r + 1} kernel {k} {w}: {times[(k, w)][-1]:.3f} s  {lines[(k, w)]}", file=sys.stderr,
                  flush=True)
print(f"{'kernel':8} {'translated min/med':>20} {'native min/med':>16} {'qemu min/med':>16} {'tr/nat':>7} {'tr/qemu':>8}")
for k in kernels:
    t, n, q = (times[(k, w)] for w in ways)
    name = lines[(k, "native")].split()[0]
    f = lambda v: f"{min(v):.3f}/{statistics.median(v):.3f}"
    print(f"{name:8} {f(t):>20} {f(n):>16} {f(q):>16} {statistics.median(t)/statistics.median(n):7.2f} "
          f"{statistics.median(t)/statistics.median(q):8.2f}")
    if len({lines[(k, w)] for w in ways}) != 1:
        print(f"         results differ: " + ", ".join(f"{w}: {lines[(k, w)]}" for w in ways))
PY
