#!/bin/sh
# The build-any-ELF time of a large executable (never run by ctest): a 4 MiB
# guest ELF of 18,480 functions, the code of six corpus ELFs repeated with
# every copy's function symbols (the same image translator_bench translates),
# built with tools/translator/translate_and_build.sh's steps and timed step by
# step: translating, then compiling and linking the generated sources.
#   tests/translator/bench/build_any_elf_bench.sh <work folder> [jobs (default 8)]
# The runtime's own build (the target Vantorra) comes first and is timed apart (a user builds it once
# for every program); set VANTORRA_BENCH_FRESH=1 to time a fresh build tree
# as well.
set -eu
if [ $# -lt 1 ]; then
    echo "Usage: $0 <work folder> [jobs]" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$1"
work=$(cd "$1" && pwd)
jobs=${2:-8}
elf=$work/big.elf

# The big ELF: each copy's text words and function symbols, assembled and
# linked at the guest address.
python3 - "$repo" "$work/big.S" <<'PY'
import struct, subprocess, sys
repo, out = sys.argv[1], sys.argv[2]
names = ["arith", "control", "structs", "strings", "floats", "bench"]
copies = []
for name in names:
    path = f"{repo}/guest/bin/{name}.elf"
    data = open(path, "rb").read()
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    strtab = sections[shstrndx]
    secname = lambda s: data[strtab[4] + s[0]:data.index(b"\0", strtab[4] + s[0])].decode()
    text = next(s for s in sections if secname(s) == ".text")
    symtab = next(s for s in sections if s[1] == 2)
    symstr = sections[symtab[6]]
    funcs = []
    for off in range(symtab[4], symtab[4] + symtab[5], 16):
        st_name, value, size, info, other, shndx = struct.unpack_from("<IIIBBH", data, off)
        if info & 15 == 2 and text[3] <= value < text[3] + text[5]:
            funcs.append(value - text[3])
    copies.append((data[text[4]:text[4] + text[5]], sorted(set(funcs))))
lines = [".set noreorder", ".set noat", ".section .text.start,\"ax\",@progbits", ".globl _start", "_start:"]
size = 0
n = 0
while size < (4 << 20):
    for body, funcs in copies:
        starts = set(funcs)
        for i in range(0, len(body) - 3, 4):
            if i in starts:
                lines.append(f".type f{n}, @function")
                lines.append(f"f{n}:")
                n += 1
            lines.append(".word 0x%08x" % struct.unpack_from("<I", body, i))
        size += len(body) // 4 * 4
open(out, "w").write("\n".join(lines) + "\n")
print(f"big.S: {size} bytes of code, {n} functions", file=sys.stderr)
PY
mipsel-linux-gnu-gcc -march=r5900 -mabi=32 -msingle-float -nostdlib -static -no-pie -Wl,--build-id=none -T "$repo/guest/guest.ld" \
    "$work/big.S" -o "$elf"

if [ "${VANTORRA_BENCH_FRESH:-0}" = 1 ]; then
    rm -rf "$work/build"
fi
now() { date +%s.%N; }
t0=$(now)
cmake -S "$repo" -B "$work/build" -DVANTORRA_BUILD_TESTS=OFF -DVANTORRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$work/build" --target vantorra_translate vantorra_vu1_catalog Vantorra -j "$jobs" >/dev/null
t1=$(now)
rm -rf "$work/generated"
"$work/build/tools/translator/vantorra_translate" "$elf" "$work/generated" --namespace guest_program
"$work/build/tools/vu1_catalog/vantorra_vu1_catalog" "$elf" "$work/generated/vu1_catalog.cpp"
t2=$(now)
cmake -S "$repo" -B "$work/build" -DVANTORRA_EXTERNAL_TRANSLATION="$work/generated" >/dev/null
load0=$(cut -d' ' -f1 /proc/loadavg)
# The CPU time of the compile as well: on a shared machine the wall time
# moves with the other work, the CPU time much less.
/usr/bin/time -f "%U %S" -o "$work/build_cpu.txt" cmake --build "$work/build" --target Vantorra_external -j "$jobs"
t3=$(now)
load1=$(cut -d' ' -f1 /proc/loadavg)
files=$(ls "$work/generated"/*.cpp | wc -l)
python3 - "$t0" "$t1" "$t2" "$t3" "$files" "$jobs" "$work/build_cpu.txt" "$load0" "$load1" <<'PY'
import sys
t0, t1, t2, t3 = map(float, sys.argv[1:5])
user, system = map(float, open(sys.argv[7]).read().split()[-2:])
print(f"runtime build (not part of the per-program time): {t1 - t0:.1f} s")
print(f"translation: {t2 - t1:.1f} s; compiling and linking {sys.argv[5]} generated files with {sys.argv[6]} jobs: "
      f"{t3 - t2:.1f} s; translation plus build: {t3 - t1:.1f} s")
print(f"compile CPU time: {user:.0f} s user + {system:.0f} s system ({(user + system) / int(sys.argv[6]):.0f} s "
      f"per job); load average {sys.argv[8]} at the start, {sys.argv[9]} at the end")
PY
