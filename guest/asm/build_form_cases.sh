#!/bin/sh
# Assembles and links form_cases.s at the console's load address and writes
# its disassembly, form_cases.dis, the source of the hand translation.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here"}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mipsel-linux-gnu-as -march=r5900 -mabi=32 -msingle-float -o "$tmp/form_cases.o" "$here/form_cases.s"
mipsel-linux-gnu-ld -m elf32ltsmip -static -no-pie -z max-page-size=0x1000 -Ttext 0x00100000 -e main -o "$out/form_cases.elf" "$tmp/form_cases.o"
mipsel-linux-gnu-objdump -d -m mips:5900 "$out/form_cases.elf" | sed -n '/^Disassembly/,$p' > "$out/form_cases.dis"
