#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Safe to run again:
# when everything is there it installs nothing. A normal account installs through sudo.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libre2-dev libsqlite3-dev
  libhowardhinnant-date-dev libfmt-dev libssl-dev libbrotli-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-utils dbus-x11 yt-dlp ffmpeg tar xz-utils python3
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  appstream desktop-file-utils
  nodejs npm
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A machine with a newer Node.js than Debian's keeps it.
if command -v node >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
((${#missing[@]})) || exit 0

AS_ROOT=()
if [[ $EUID -ne 0 ]]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "These Debian packages are missing: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ${missing[*]}), or install sudo and give this" \
      "account sudo rights, then run this again." >&2
    exit 1
  fi
  echo "Installing these Debian packages with sudo apt-get (sudo may ask for your password):" >&2
  echo "  ${missing[*]}" >&2
  AS_ROOT=(sudo env DEBIAN_FRONTEND=noninteractive)
fi
"${AS_ROOT[@]}" apt-get update -qq
"${AS_ROOT[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
