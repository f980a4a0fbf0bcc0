#!/usr/bin/env bash
# Installs what is missing, builds Vantorra and runs it on the bundled guest.
# Without a display it runs the same guest headless, as a probe.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${BUILD_PACKAGES[@]}"
build_project
GUEST="$VANTORRA_ROOT/guest/demo/demo.elf"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ -n "${SDL_VIDEODRIVER:-}" ]; then
    exec "$BUILD_DIR/runtime/Vantorra" "$GUEST"
fi
echo "[demo] no display found: running headless (--probe=600)"
exec "$BUILD_DIR/runtime/Vantorra" --probe=600 "$GUEST"
