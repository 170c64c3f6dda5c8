#!/usr/bin/env bash
# Installs what is needed, builds, and starts Vidlarn.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
if [[ -x build/vidlarn ]]; then
  exec build/vidlarn "$@"
fi
echo "built; the window is not part of this build yet"
