#!/usr/bin/env bash
# Installs what is missing (through sudo when not root), then builds and starts Vidlarn as the
# calling user. Arguments go to the program; VIDLARN_BUILD_DIR names the build folder (build).
set -euo pipefail
cd "$(dirname "$0")/.."
# Built and run through sudo, the program would run as root and leave root's files in this copy.
if [[ $EUID -eq 0 && -n "${SUDO_USER:-}" && "$SUDO_USER" != root ]]; then
  echo "Run scripts/start.sh as yourself, without sudo: it builds and starts Vidlarn as you and" \
    "uses sudo only to install missing packages." >&2
  exit 1
fi
bash scripts/deps.sh
BUILD_DIR=${VIDLARN_BUILD_DIR:-build}
BUILD_TARGET=vidlarn bash scripts/build.sh "$BUILD_DIR"
if [[ ! -x "$BUILD_DIR/vidlarn" ]]; then
  echo "$BUILD_DIR/vidlarn was not built (is VL_BUILD_GTK off in $BUILD_DIR/?)" >&2
  exit 1
fi
exec "$BUILD_DIR/vidlarn" "$@"
