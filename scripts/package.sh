#!/usr/bin/env bash
# Builds the Debian package from a Release build: build-release/vidlarn_<version>_amd64.deb (or in
# the build folder given as $1). Install it with: sudo apt-get install ./build-release/vidlarn_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-release}
BUILD_TYPE=Release bash scripts/build.sh "$BUILD_DIR"
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
ls "$BUILD_DIR"/vidlarn_*.deb
