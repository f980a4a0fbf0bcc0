#!/usr/bin/env bash
# The Windows build: installs what is missing, cross-builds everything with
# mingw-w64 (cmake/mingw-w64-x86_64.cmake) and checks it under wine:
#   1. the Windows test selection (ctest, each test through wine64);
#   2. a headless probe run of the demo, whose exported frame must be
#      byte-identical to the one the Linux build exports;
#   3. the demo in its window on Xvfb: the title, a screenshot that shows the
#      scene, and Escape ending it with exit code 0.
# Build folders: build-windows (Windows) and build (Linux, only Vantorra for
# the frame comparison); VANTORRA_WINDOWS_BUILD_DIR and VANTORRA_BUILD_DIR
# move them.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${BUILD_PACKAGES[@]}" \
    g++-mingw-w64-x86-64 wine64 wine xvfb xauth xdotool x11-utils imagemagick

WIN_BUILD_DIR=${VANTORRA_WINDOWS_BUILD_DIR:-$VANTORRA_ROOT/build-windows}
JOBS=${VANTORRA_JOBS:-$(nproc)}
export WINEPREFIX=${WINEPREFIX:-$WIN_BUILD_DIR/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
# No display for the console runs: wine stays off X until the window test.
unset DISPLAY WAYLAND_DISPLAY

started=$(date +%s)
step() { echo "[windows] $* ($(( $(date +%s) - started )) s)"; }

# wineboot can give up half-way (on a loaded machine it now and then leaves a
# prefix without its system DLLs, and every later wine run then fails to load
# kernel32.dll): a prefix missing kernel32.dll is made again from scratch.
step "wine prefix $WINEPREFIX"
for attempt in 1 2 3; do
    mkdir -p "$WINEPREFIX"
    wineboot -i >"$WINEPREFIX.log" 2>&1 || true
    wineserver -w || true
    [ -e "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] && break
    echo "[windows] wineboot left $WINEPREFIX without kernel32.dll (attempt $attempt):" >&2
    tail -n 5 "$WINEPREFIX.log" >&2
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
done
if [ ! -e "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
    echo "[windows] FAILED: no usable wine prefix in $WINEPREFIX" >&2
    exit 1
fi

step "cross-building in $WIN_BUILD_DIR"
cmake -S "$VANTORRA_ROOT" -B "$WIN_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$VANTORRA_ROOT/cmake/mingw-w64-x86_64.cmake" -DVANTORRA_BUILD_BENCHMARKS=OFF
cmake --build "$WIN_BUILD_DIR" -j"$JOBS"

# Left out: cases that check Linux behaviour rather than the product's on
# Windows: a death test (the Windows form re-runs the executable), a regular
# expression with groups and alternation (the Windows GoogleTest's simple
# syntax lacks both), thread names read back through pthread_getname_np
# (tests/windows reads them back through GetThreadDescription), and the
# vertical-blank worker's 500 us end-of-blank wait, which the Windows sleep
# rounds down to nothing.
WINDOWS_EXCLUDED='^(TraceTest\.LookupTraceIsCappedPerThread|SyncTest\.TraceSwitchWritesALinePerBlockingWait|ThreadTest\.TwoSpinningThreadsShareTheGuestLockAndCarryTheirNames|KernelInterruptTest\.WorkerTicksAtTheGuestVideoRate)$'
# A case runs up to three times: on a loaded machine a wine process now and
# then fails to start, and the kernel's worker tests wait on a clock that
# Windows ticks coarser than Linux; a real fault fails every time.
step "tests under wine"
(cd "$WIN_BUILD_DIR" && ctest --output-on-failure -j"$JOBS" --timeout 600 --repeat until-pass:3 -E "$WINDOWS_EXCLUDED")

# ---- the probe frame against the Linux build's -----------------------------------
# The demo's first frame, drawn once its boot has read the disc files and
# found no save: later ones follow the host's vertical-blank clock, so they
# differ from run to run on any host. Both runs start with an empty memory
# card (wine sets LOCALAPPDATA itself, inside the prefix).
GUEST="$VANTORRA_ROOT/guest/demo/demo.elf"
LIMIT=1030
step "Linux Vantorra for the reference frame"
cmake -S "$VANTORRA_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target Vantorra
WORK="$WIN_BUILD_DIR/checks"
rm -rf "$WORK"
mkdir -p "$WORK"
rm -rf "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Vantorra"
mkdir -p "$WORK/linux-appdata"
LOCALAPPDATA="$WORK/linux-appdata" ZARN_PROBE_FRAME="$WORK/linux.ppm" "$BUILD_DIR/runtime/Vantorra" --probe="$LIMIT" "$GUEST" >"$WORK/linux.out"
step "probe run under wine (--probe=$LIMIT)"
ZARN_PROBE_FRAME="$(winepath -w "$WORK/windows.ppm")" \
    wine "$WIN_BUILD_DIR/runtime/Vantorra.exe" --probe="$LIMIT" "$(winepath -w "$GUEST")" >"$WORK/windows.out" 2>"$WORK/windows.err"
grep '^\[probe:frame\]' "$WORK/windows.out"
if ! cmp "$WORK/linux.ppm" "$WORK/windows.ppm"; then
    echo "[windows] FAILED: the probe frame under wine differs from the Linux one" >&2
    exit 1
fi
step "probe frames are byte-identical ($(stat -c %s "$WORK/windows.ppm") bytes)"

# ---- the window on Xvfb -----------------------------------------------------------
TITLE="Krellmaw - Zarn of Oskel"
for n in $(seq 91 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
        DISPLAY_NUMBER=$n
        break
    fi
done
Xvfb ":$DISPLAY_NUMBER" -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
GAME_PID=
cleanup() {
    [ -n "$GAME_PID" ] && kill "$GAME_PID" 2>/dev/null || true
    kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=":$DISPLAY_NUMBER"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# The wine server of the console runs knows no display: start afresh.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
step "windowed demo under wine on $DISPLAY"
wine "$WIN_BUILD_DIR/runtime/Vantorra.exe" "$(winepath -w "$GUEST")" >"$WORK/window.out" 2>&1 &
GAME_PID=$!
WINDOW=
for _ in $(seq 120); do
    WINDOW=$(xdotool search --name "^$TITLE\$" 2>/dev/null | head -n1 || true)
    [ -n "$WINDOW" ] && break
    sleep 0.5
done
if [ -z "$WINDOW" ]; then
    echo "[windows] FAILED: no window titled \"$TITLE\" appeared" >&2
    cat "$WORK/window.out" >&2
    exit 1
fi
echo "[windows] window $WINDOW: \"$(xdotool getwindowname "$WINDOW")\""
sleep 3  # a few seconds of animation
import -window "$WINDOW" "$WORK/window.png"
# The scene: the screenshot holds the colours of the probe frame, scaled
# into the window; a blank or black window has one colour.
COLOURS=$(convert "$WORK/window.png" -format %k info:)
LIT=$(convert "$WORK/window.png" -colorspace Gray -threshold 5% -format "%[fx:mean]" info:)
echo "[windows] screenshot $WORK/window.png: $COLOURS colours, $LIT of it lit"
if [ "$COLOURS" -lt 8 ] || awk -v lit="$LIT" 'BEGIN { exit !(lit < 0.05) }'; then
    echo "[windows] FAILED: the screenshot does not show the scene" >&2
    exit 1
fi
xdotool windowactivate --sync "$WINDOW" >/dev/null 2>&1 || xdotool windowfocus --sync "$WINDOW" || true
xdotool key --clearmodifiers Escape
status=
for _ in $(seq 60); do
    if ! kill -0 "$GAME_PID" 2>/dev/null; then
        status=0
        wait "$GAME_PID" || status=$?
        break
    fi
    sleep 0.5
done
GAME_PID_DONE=$GAME_PID
GAME_PID=
if [ -z "$status" ]; then
    kill "$GAME_PID_DONE" 2>/dev/null || true
    echo "[windows] FAILED: Escape did not end the demo" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "[windows] FAILED: the demo ended with exit code $status after Escape" >&2
    cat "$WORK/window.out" >&2
    exit 1
fi
step "Escape ended the windowed demo with exit code 0"
wineserver -k 2>/dev/null || true
step "all Windows checks passed"
