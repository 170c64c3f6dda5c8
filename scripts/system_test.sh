#!/usr/bin/env bash
# Tests that change the machine, so they run in CI (root, a machine of its own, a display in
# DISPLAY) and not on a shared one unless asked:
#  - the Debian package is built from build-release, shows lintian no error, is installed with
#    apt, started from its menu entry's Exec line, and purged: none of its files remain, the
#    user's data folder does;
#  - a normal user with sudo rights runs scripts/start.sh in a copy of these sources: deps.sh
#    installs a missing package through sudo, the program is built and starts as that user, and
#    a second start installs nothing, calls no sudo and shows the real page.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
[[ $EUID -eq 0 ]] || { echo "system_test.sh must run as root" >&2; exit 1; }
[[ -n "${DISPLAY:-}" ]] || { echo "system_test.sh needs DISPLAY" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
DRIVER=$(command -v WebKitWebDriver)
DEB=build-release/vidlarn_0.3.4_amd64.deb
DESKTOP=/usr/share/applications/com.olvo.vidlarn.desktop
TEST_USER=vidlarn-test
SUDOERS=/etc/sudoers.d/vidlarn-test
# A package that deps.sh lists and nothing else needs: removed, so the user's deps.sh installs it.
REMOVED=libhowardhinnant-date-dev
# Every outside address points at a closed loopback port.
NOWHERE=http://127.0.0.1:9
WORK=$(mktemp -d /tmp/vl-system-XXXXXX)
UHOME=/home/$TEST_USER

passed=0
failed=0
stopped=
# check NAME COMMAND...: runs one step in a subshell that stops at its first failing command;
# after a failed step the remaining ones are skipped.
check() {
  local name=$1 rc start=$SECONDS
  shift
  if [[ -n $stopped ]]; then
    echo "skip $name"
    return
  fi
  set +e
  (
    set -e
    "$@"
  ) >"$WORK/step.log" 2>&1
  rc=$?
  set -e
  if ((rc == 0)); then
    echo "ok   $name ($((SECONDS - start)) s)"
    passed=$((passed + 1))
  else
    echo "FAIL $name ($((SECONDS - start)) s)"
    sed 's/^/     /' "$WORK/step.log" | tail -n 60
    failed=$((failed + 1))
    stopped=1
  fi
}

descendants() {
  local kid
  for kid in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$kid"
    descendants "$kid"
  done
}

stop_tree() {
  [[ -n ${1:-} ]] || return 0
  local pids
  mapfile -t pids < <(echo "$1"; descendants "$1")
  kill "${pids[@]}" 2>/dev/null || true
  # kill -0 succeeds while any of them lives.
  for _ in $(seq 1 50); do
    kill -0 "${pids[@]}" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
}

cleanup() {
  [[ -f $WORK/app.pid ]] && stop_tree "$(cat "$WORK/app.pid")"
  rm -f "$SUDOERS"
  if id -u "$TEST_USER" >/dev/null 2>&1; then userdel -r "$TEST_USER" >/dev/null 2>&1 || true; fi
  dpkg-query -W -f='${Status}' vidlarn 2>/dev/null | grep -q installed &&
    apt-get purge -y -qq vidlarn >/dev/null 2>&1
  # Whatever a failed step left out is installed again for the tests that follow.
  bash "$SRC/scripts/deps.sh" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

### The package

build_package() {
  bash scripts/package.sh build-release
  [[ -f $DEB ]]
}

package_contents() {
  local deps
  deps=$(dpkg-deb -f "$DEB" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
  echo "$deps"
  for p in libwebkit2gtk-4.1-0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
    gstreamer1.0-libav; do
    grep -qx "$p" <<<"$deps" || { echo "Depends lacks $p"; return 1; }
  done
  ! grep -Eqx 'yt-dlp|ffmpeg' <<<"$deps" || { echo "yt-dlp or FFmpeg is a dependency"; return 1; }
  ! dpkg-deb -c "$DEB" | grep -Ei 'yt-dlp|ffmpeg'
}

# lintian is for this test alone, so deps.sh does not list it.
lintian_package() {
  if ! command -v lintian >/dev/null; then
    apt-get install -y -qq lintian || { apt-get update -qq && apt-get install -y -qq lintian; }
  fi
  lintian --fail-on error "$DEB" >"$WORK/lintian.txt"
}

install_package() {
  if dpkg-query -W -f='${Status}' vidlarn 2>/dev/null | grep -q installed; then
    apt-get purge -y -qq vidlarn
  fi
  apt-get install -y -qq "./$DEB"
  dpkg -L vidlarn >"$WORK/installed.txt"
  for f in /usr/bin/vidlarn "$DESKTOP" /usr/share/metainfo/com.olvo.vidlarn.metainfo.xml \
    /usr/share/icons/hicolor/128x128/apps/com.olvo.vidlarn.png; do
    grep -qx "$f" "$WORK/installed.txt" || { echo "the package did not place $f"; return 1; }
  done
  desktop-file-validate "$DESKTOP"
  appstreamcli validate --no-net /usr/share/metainfo/com.olvo.vidlarn.metainfo.xml
  # The installed program reads nothing from this build tree: it does not even name it.
  ! strings /usr/bin/vidlarn | grep -F "$SRC"
}

start_installed() {
  # From a neutral folder, so that nothing beside the sources can stand in for the installed files.
  (cd / && node "$SRC/host/tests/e2e/launch_e2e.mjs" --desktop "$DESKTOP" --driver "$DRIVER" \
    --home "$WORK/installed" --out "$WORK/installed/out") | tee "$WORK/launch.log"
  grep -q "^starting /usr/bin/vidlarn" "$WORK/launch.log"
}

purge_package() {
  apt-get purge -y -qq vidlarn
  if dpkg-query -W -f='${Status}' vidlarn 2>/dev/null | grep -q installed; then
    echo "still installed"
    return 1
  fi
  local path left=0
  while read -r path; do
    [[ -e $path || -L $path ]] || continue
    if [[ ! -d $path ]]; then
      echo "left behind: $path"
      left=1
    elif [[ -z $(ls -A "$path") ]] && ! dpkg -S "$path" >/dev/null 2>&1; then
      echo "left behind: empty folder $path"
      left=1
    fi
  done <"$WORK/installed.txt"
  ((left == 0))
  [[ -d $WORK/installed/data/com.olvo.vidlarn ]] || { echo "the data folder went"; return 1; }
}

check "the package builds from the Release build" build_package
check "it depends on the GStreamer plugins, not on yt-dlp or FFmpeg" package_contents
check "lintian reports no error in it" lintian_package
# Its warnings are shown whether the step passed or not.
if [[ -s $WORK/lintian.txt ]]; then sed 's/^/     /' "$WORK/lintian.txt"; fi
check "apt installs it and the validators pass on the installed files" install_package
check "its menu entry starts the installed program with the real page" start_installed
check "purging removes every file it placed and keeps the data folder" purge_package

### A normal user with sudo rights
stopped=

as_user() {
  runuser -u "$TEST_USER" -- env -i HOME="$UHOME" USER="$TEST_USER" LOGNAME="$TEST_USER" \
    PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" LANG=C.UTF-8 \
    CCACHE_DIR="$UHOME/.cache/ccache" npm_config_prefer_offline=true BUILD_TYPE=Release VIDLARN_BUILD_DIR=build-release \
    VIDLARN_VIDEO_WEB=$NOWHERE VIDLARN_VIDEO_THUMBNAILS=$NOWHERE VIDLARN_VIDEO_AVATARS=$NOWHERE \
    VIDLARN_CODE_API=$NOWHERE VIDLARN_CODE_WEB=$NOWHERE \
    DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 "$@"
}

# copy_to_user FOLDER DEST: a copy owned by the test user. Entries that another process writes
# meanwhile may be skipped (tar's status 1).
copy_to_user() {
  runuser -u "$TEST_USER" -- mkdir -p "$2"
  [[ -d $1 ]] || return 0
  { tar -C "$1" --exclude=./tmp --warning=no-file-changed --warning=no-file-removed -cf - . ||
    (($? == 1)); } | runuser -u "$TEST_USER" -- tar -xf - -C "$2"
}

make_user() {
  if id -u "$TEST_USER" >/dev/null 2>&1; then userdel -r "$TEST_USER" >/dev/null 2>&1 || true; fi
  useradd -m -d "$UHOME" -s /bin/bash "$TEST_USER"
  command -v sudo >/dev/null || apt-get install -y -qq --no-install-recommends sudo
  echo "$TEST_USER ALL=(ALL:ALL) NOPASSWD: ALL" >"$SUDOERS"
  chmod 440 "$SUDOERS"
  visudo -cf "$SUDOERS"
  # The user's own copy of the sources, as a checkout has them (no build output).
  mkdir -p "$UHOME/vidlarn"
  chown "$TEST_USER:" "$UHOME/vidlarn"
  git ls-files -co --exclude-standard -z | tar --null -T - -cf - |
    runuser -u "$TEST_USER" -- tar -xf - -C "$UHOME/vidlarn"
  # The compiler cache and the npm cache of this run's builds, so that the user's build of the
  # same sources takes what is already there instead of compiling and downloading it again.
  if command -v ccache >/dev/null; then copy_to_user "$(ccache -k cache_dir)" "$UHOME/.cache/ccache"; fi
  copy_to_user "$(npm config get cache)/_cacache" "$UHOME/.npm/_cacache"
  dpkg -r "$REMOVED"
}

through_sudo() {
  if (cd "$UHOME" && as_user sudo -n bash "$UHOME/vidlarn/scripts/start.sh") >"$WORK/sudo.log" 2>&1
  then
    cat "$WORK/sudo.log"
    return 1
  fi
  grep -F "without sudo" "$WORK/sudo.log"
  [[ ! -e $UHOME/vidlarn/build-release ]]
}

window_up() {
  xwininfo -root -tree 2>/dev/null | grep -q '"Vidlarn": ("com.olvo.vidlarn"'
}

first_start() {
  (cd "$UHOME" && as_user bash "$UHOME/vidlarn/scripts/start.sh") >"$WORK/start1.log" 2>&1 &
  local pid=$!
  echo "$pid" >"$WORK/app.pid"
  # Installing, the npm packages and the build come first: allow them their time, bounded.
  local deadline=$((SECONDS + 1500))
  until window_up; do
    if ! kill -0 "$pid" 2>/dev/null || ((SECONDS > deadline)); then
      tail -n 40 "$WORK/start1.log"
      return 1
    fi
    sleep 1
  done
  grep -F "with sudo" "$WORK/start1.log"
  grep -Fw "$REMOVED" "$WORK/start1.log"
  dpkg-query -W -f='${Status}' "$REMOVED" | grep -q "install ok installed"
  # The program runs as the user, and nothing in the user's copy belongs to root.
  local p app=
  for p in $(descendants "$pid"); do
    if [[ $(ps -o comm= -p "$p") == vidlarn ]]; then
      app=$p
      break
    fi
  done
  [[ -n $app ]] || { echo "no vidlarn process under start.sh"; return 1; }
  [[ $(ps -o user= -p "$app") == "$TEST_USER" ]] || { ps -o user=,args= -p "$app"; return 1; }
  [[ -z $(find "$UHOME" -user root -print -quit) ]] || { find "$UHOME" -user root | head; return 1; }
  stop_tree "$pid"
  rm "$WORK/app.pid"
}

second_start() {
  # Without its sudoers line the user's sudo fails: deps.sh must not call it now.
  rm -f "$SUDOERS"
  (cd "$UHOME" && as_user node "$UHOME/vidlarn/host/tests/e2e/launch_e2e.mjs" \
    --exec "bash $UHOME/vidlarn/scripts/start.sh" --driver "$DRIVER" --wait-seconds 280 \
    --home "$UHOME/second" --out "$UHOME/second/out")
}

check "a normal user with sudo rights gets a copy of the sources" make_user
check "start.sh through sudo refuses to build or run as root" through_sudo
check "start.sh as that user installs through sudo, builds and opens the window" first_start
check "a second start installs nothing, calls no sudo and shows the real page" second_start

echo "$passed passed, $failed failed"
((failed == 0))
