# Shared by the two set-up commands: installs the Debian packages that are
# missing, then configures and builds the project.
set -euo pipefail

VANTORRA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${VANTORRA_BUILD_DIR:-$VANTORRA_ROOT/build}

install_missing() {
    local missing=()
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "[setup] installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update
        apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# VANTORRA_SKIP_BUILD=1 uses the build that is already there (the tests of
# the set-up commands run them that way).
build_project() {
    if [ -n "${VANTORRA_SKIP_BUILD:-}" ]; then
        return 0
    fi
    cmake -S "$VANTORRA_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$BUILD_DIR" -j"$(nproc)"
}

BUILD_PACKAGES=(build-essential cmake pkg-config libsdl2-dev libgtest-dev libgmock-dev libbenchmark-dev)
