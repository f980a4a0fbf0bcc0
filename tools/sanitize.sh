#!/usr/bin/env bash
# The sanitizer builds: clang 14 with AddressSanitizer and
# UndefinedBehaviorSanitizer over the whole suite, ThreadSanitizer over the
# tests of the threaded parts, and every fuzzing harness for a few seconds.
# Any sanitizer report fails the run. The test command (tools/test.sh) runs
# the ThreadSanitizer part; CI (.ci/run) runs the other two after it.
#
#   bash tools/sanitize.sh [asan|tsan|fuzz ...]   (default: all three)
#
# VANTORRA_SANITIZE_ROOT moves the build folders (default: build-sanitize);
# VANTORRA_FUZZ_SECONDS sets the time per harness (default 5).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# The test programs ThreadSanitizer runs: one target per line. Add the
# executables of new threaded subsystems here.
TSAN_TARGETS=(
    kernel_tests
    thread_tests
    sync_tests
    sdk_gs_tests
    dispatch_tests
    hostloop_tests
    probe_tests
    sound_tests
    pad_host_tests
    demo_tests
)

SANITIZE_ROOT=${VANTORRA_SANITIZE_ROOT:-$VANTORRA_ROOT/build-sanitize}
FUZZ_SECONDS=${VANTORRA_FUZZ_SECONDS:-5}
JOBS=${VANTORRA_SANITIZE_JOBS:-$(nproc)}
SUPPRESSIONS=$VANTORRA_ROOT/tools/sanitizers

install_missing "${BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev xorriso

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$SUPPRESSIONS/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$SUPPRESSIONS/tsan.supp"

# Configures one sanitizer's build folder: RelWithDebInfo at -O1, no
# benchmark programs. $1 folder, $2 the -fsanitize list for compiling, $3 for
# linking, then extra options.
configure() {
    local dir=$1 compile=$2 link=$3
    shift 3
    local flags="-O1 -g -fno-omit-frame-pointer -fsanitize=$compile -fno-sanitize-recover=all"
    cmake -S "$VANTORRA_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=$link" \
        -DVANTORRA_BUILD_BENCHMARKS=OFF "$@" >/dev/null
}

# ASan+UBSan; the code also carries the fuzzer's coverage hooks, so the
# harnesses link into the same build as the suite.
configure_asan() {
    configure "$SANITIZE_ROOT/asan" address,undefined,fuzzer-no-link address,undefined -DVANTORRA_BUILD_FUZZERS=ON
}

timed() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "[sanitize] $name took $((SECONDS - start)) s"
}

# The whole suite.
run_asan() {
    local dir=$SANITIZE_ROOT/asan
    configure_asan
    cmake --build "$dir" -j"$JOBS"
    # Modules stay loaded to the leak check, so leaks are named (keep_modules.c).
    clang-14 -shared -fPIC -O1 "$SUPPRESSIONS/keep_modules.c" -o "$dir/libkeep_modules.so"
    (cd "$dir" && LD_PRELOAD="$dir/libkeep_modules.so" ctest --output-on-failure -j"$JOBS" --timeout 900)
}

run_tsan() {
    local dir=$SANITIZE_ROOT/tsan
    configure "$dir" thread thread
    cmake --build "$dir" -j"$JOBS" --target "${TSAN_TARGETS[@]}"
    # Test programs left unbuilt appear to ctest as <target>_NOT_BUILT; the
    # fuzzing harnesses' input runs and the golden runs (whole processes of
    # programs this build leaves out) belong to the other builds.
    (cd "$dir" && ctest --output-on-failure -j"$JOBS" --timeout 900 -E '_NOT_BUILT$|^Fuzz[.]|^golden_runs$')
}

# Each harness for a bounded time over its seed corpus (copied, so the
# run's finds stay out of the tree).
run_fuzz() {
    local dir=$SANITIZE_ROOT/asan
    configure_asan
    cmake --build "$dir" -j"$JOBS" --target vantorra_fuzzers
    local work
    work=$(mktemp -d)
    local harness
    for harness in "$dir"/tests/fuzz/fuzz_*; do
        [ -x "$harness" ] || continue
        local name
        name=$(basename "$harness")
        mkdir -p "$work/$name"
        cp -r "$dir/tests/fuzz/corpus/$name/." "$work/$name/" 2>/dev/null || true
        echo "[sanitize] fuzzing $name for $FUZZ_SECONDS s"
        (cd "$work" && "$harness" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=4096 \
            -close_fd_mask=3 -print_final_stats=1 "$work/$name" 2>"$work/$name.log") || {
            tail -n 60 "$work/$name.log"
            echo "[sanitize] $name failed; its log: $work/$name.log"
            return 1
        }
        grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$work/$name.log" | tr '\n' ' '
        echo
    done
    rm -rf "$work"
}

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(asan tsan fuzz)
for part in "${parts[@]}"; do
    case $part in
        asan) timed "ASan+UBSan suite" run_asan ;;
        tsan) timed "TSan tests" run_tsan ;;
        fuzz) timed "fuzzing" run_fuzz ;;
        *) echo "unknown part: $part (asan, tsan or fuzz)" >&2; exit 2 ;;
    esac
done
