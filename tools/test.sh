#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${BUILD_PACKAGES[@]}" \
    gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu libc6-dev-mipsel-cross \
    xvfb xauth xdotool netpbm sox imagemagick ffmpeg xorriso qemu-user \
    python3 clang-14 libclang-rt-14-dev
build_project
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 600

# The tests of the parts that run guest code on several host threads, once
# more under ThreadSanitizer, in a build folder of their own.
bash "$VANTORRA_ROOT/tools/sanitize.sh" tsan
