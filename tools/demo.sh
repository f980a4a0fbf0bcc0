#!/usr/bin/env bash
# Installs what is missing, builds Vantorra and runs it on the bundled demo
# guest in a window. Without a display it runs the same guest headless, as a
# probe, and writes the last displayed frame as a PPM image.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${BUILD_PACKAGES[@]}"
build_project
GUEST="$VANTORRA_ROOT/guest/demo/demo.elf"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${SDL_VIDEODRIVER:-}" ]; then
    exec "$BUILD_DIR/runtime/Vantorra" "$GUEST"
fi
# The demo sleeps until each vertical blank and takes a few dispatches a
# frame (and its sound pulls) after a boot of about a thousand: 1,800
# dispatches are a few seconds of animation.
LIMIT=${VANTORRA_DEMO_DISPATCHES:-1800}
FRAME=${VANTORRA_DEMO_FRAME:-$BUILD_DIR/demo-frame.ppm}
echo "[demo] no display found: running headless (--probe=$LIMIT)"
status=0
ZARN_PROBE_FRAME="$FRAME" "$BUILD_DIR/runtime/Vantorra" --probe="$LIMIT" "$GUEST" || status=$?
if [ -s "$FRAME" ]; then
    echo "[demo] the last displayed frame was written to $FRAME"
fi
exit "$status"
