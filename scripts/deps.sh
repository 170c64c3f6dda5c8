#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libre2-dev libsqlite3-dev
  libhowardhinnant-date-dev libfmt-dev libssl-dev libbrotli-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-x11 yt-dlp ffmpeg tar xz-utils python3
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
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
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
