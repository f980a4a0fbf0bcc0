#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${BUILD_PACKAGES[@]}" \
    gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu libc6-dev-mipsel-cross \
    xvfb xauth xdotool netpbm sox imagemagick ffmpeg xorriso qemu-user python3
build_project
cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 600

# The tests that run guest code on several host threads, once more under
# ThreadSanitizer, in a build folder of their own.
TSAN_BUILD_DIR=${VANTORRA_TSAN_BUILD_DIR:-$VANTORRA_ROOT/build-tsan}
cmake -S "$VANTORRA_ROOT" -B "$TSAN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTORRA_TSAN_TESTS=ON -DVANTORRA_BUILD_BENCHMARKS=OFF
TSAN_TARGETS=()
for pair in threads:thread_tests sync:sync_tests kernel:kernel_tests; do
    if [ -d "$VANTORRA_ROOT/tests/${pair%%:*}" ]; then
        TSAN_TARGETS+=(--target "${pair#*:}")
    fi
done
cmake --build "$TSAN_BUILD_DIR" -j"$(nproc)" "${TSAN_TARGETS[@]}"
cd "$TSAN_BUILD_DIR"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j"$(nproc)" --timeout 600
