#!/usr/bin/env bash
# Builds the interface (npm → dist/ beside ui/) and the host into build/ (or $1): every target,
# or only BUILD_TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
shift || true
if [[ -f ui/package.json ]]; then
  # Installs again when the lock file is newer than the install (a checkout that changed it).
  (cd ui && { [[ node_modules/.package-lock.json -nt package-lock.json ]] || npm ci --no-audit --no-fund --loglevel=error; } && npm run --silent build)
fi
# A compiler cache, where one is installed, makes rebuilds of other checkouts cheap: paths below
# the checkout are hashed relative to it, so another copy of the same sources hits the cache.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
fi
# Warnings are errors in the project's own builds (VL_ENABLE_WERROR=OFF to see them only).
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DVL_ENABLE_WERROR=${VL_ENABLE_WERROR:-ON} "${LAUNCHER[@]}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
