#!/usr/bin/env bash
# Installs what is needed, builds, and starts Vidlarn.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build
if [[ ! -x build/vidlarn ]]; then
  echo "build/vidlarn was not built (is VL_BUILD_GTK off in build/?)" >&2
  exit 1
fi
exec build/vidlarn "$@"
