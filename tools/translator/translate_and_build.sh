#!/bin/sh
# Translates a guest ELF, generates its VU1 program catalog and builds a
# Vantorra executable that runs it:
#   tools/translator/translate_and_build.sh <guest.elf> <output folder>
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

cmake -S "$repo" -B "$out/build" -DVANTORRA_BUILD_TESTS=OFF -DVANTORRA_BUILD_BENCHMARKS=OFF
cmake --build "$out/build" --target vantorra_translate vantorra_vu1_catalog -j "$jobs"
"$out/build/tools/translator/vantorra_translate" "$elf" "$out/generated" --namespace guest_program
"$out/build/tools/vu1_catalog/vantorra_vu1_catalog" "$elf" "$out/generated/vu1_catalog.cpp"
cmake -S "$repo" -B "$out/build" -DVANTORRA_EXTERNAL_TRANSLATION="$out/generated"
cmake --build "$out/build" --target Vantorra_external -j "$jobs"
cp "$out/build/runtime/Vantorra_external" "$out/Vantorra" 2>/dev/null ||
    cp "$(find "$out/build" -name Vantorra_external -type f | head -1)" "$out/Vantorra"
echo "Built $out/Vantorra; run: $out/Vantorra $elf"
