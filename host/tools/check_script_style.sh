#!/usr/bin/env bash
# Checks the host's own scripts (the bridge script) with the interface's Prettier and ESLint and
# their settings, so that they read like the page's code.
#
#   check_script_style.sh <repository root> <script>...
#
# Skips (77) when the interface's packages are not installed (npm ci in ui/).
set -euo pipefail
root=$1
shift
bin=$root/ui/node_modules/.bin
if [[ ! -x $bin/prettier ]]; then
  echo "ui/node_modules is missing: run npm ci in ui/"
  exit 77
fi
cd "$root"
"$bin/prettier" --config ui/.prettierrc.json --check "$@"
# With --config, ESLint takes its file patterns from here, the repository root.
if [[ -x $bin/eslint && -f ui/eslint.config.js ]]; then
  "$bin/eslint" --config ui/eslint.config.js "$@"
fi
