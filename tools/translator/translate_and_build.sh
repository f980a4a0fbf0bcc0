#!/bin/sh
# Translates a guest ELF, generates its VU1 program catalog and builds a
# Vantorra executable that runs it:
#   tools/translator/translate_and_build.sh <guest.elf> <output folder>
# Each step announces itself; the translator reports the functions and files
# it has translated, then the build shows its own progress (one generated
# source file per line, compiled in parallel over every core).
set -eu
if [ $# -ne 2 ]; then
    echo "Usage: $0 <guest.elf> <output folder>" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/../.." && pwd)
elf=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
mkdir -p "$2"
out=$(cd "$2" && pwd)
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 4)

echo "[1/4] building the translator"
cmake -S "$repo" -B "$out/build" -DVANTORRA_BUILD_TESTS=OFF -DVANTORRA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$out/build" --target vantorra_translate vantorra_vu1_catalog -j "$jobs"
echo "[2/4] translating $elf"
"$out/build/tools/translator/vantorra_translate" "$elf" "$out/generated" --namespace guest_program
"$out/build/tools/vu1_catalog/vantorra_vu1_catalog" "$elf" "$out/generated/vu1_catalog.cpp"
files=$(ls "$out/generated"/*.cpp | wc -l)
echo "[3/4] configuring the build of $files generated source files"
cmake -S "$repo" -B "$out/build" -DVANTORRA_EXTERNAL_TRANSLATION="$out/generated" >/dev/null
echo "[4/4] building Vantorra with $jobs jobs"
cmake --build "$out/build" --target Vantorra_external -j "$jobs"
cp "$out/build/runtime/Vantorra_external" "$out/Vantorra" 2>/dev/null ||
    cp "$(find "$out/build" -name Vantorra_external -type f | head -1)" "$out/Vantorra"
echo "Built $out/Vantorra; run: $out/Vantorra $elf"
