#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once on a Release build (what users
# run), once more under AddressSanitizer and UndefinedBehaviorSanitizer. Warnings are errors in
# both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
JOBS=$(nproc)

BUILD_TYPE=Release VL_ENABLE_WERROR=ON bash scripts/build.sh build-release
if [[ -f ui/package.json ]] && grep -q '"test"' ui/package.json; then
  (cd ui && npm test --silent)
fi

# Window tests need a display; start a private Xvfb when none is there.
if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
  export DISPLAY=:97
  Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null || true' EXIT
  for _ in $(seq 1 50); do [[ -e /tmp/.X11-unix/X97 ]] && break; sleep 0.1; done
fi

ctest --test-dir build-release --output-on-failure -j"$JOBS" --timeout 600

# The Debian package and a normal user's start install and remove things on the machine: CI only,
# unless asked for.
if [[ "${CI:-}" == true || "${VIDLARN_SYSTEM_TESTS:-}" == 1 ]]; then
  bash scripts/system_test.sh
fi

# Sanitizers: the headless tests once more (the window is left out of this build).
BUILD_TYPE=Debug VL_ENABLE_WERROR=ON bash scripts/build.sh build-asan -DVL_SANITIZE=ON -DVL_BUILD_GTK=OFF -DVL_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$JOBS" --timeout 900
