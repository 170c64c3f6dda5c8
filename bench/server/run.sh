#!/usr/bin/env bash
# The local video server against nginx (sendfile on) on one 1 GiB file over loopback, both driven
# by wrk. Prints five figures:
#   1. 1 MiB range GETs at random offsets, 32 connections: our throughput / nginx's
#   2. whole-file GETs, 32 connections: our throughput / nginx's
#   (each the median over ROUNDS pairs of runs, ours and nginx's taking turns, so that load from
#   elsewhere on the machine falls on both alike)
#   3. CPU time per GiB sent (both runs above together): ours / nginx's
#   4. our thread count while serving 1 and 256 connections
#   5. our resident memory over a soak of range GETs at 64 connections
#
#   bash bench/server/run.sh [BUILD_DIR]
#   IO_THREADS=8 bash bench/server/run.sh   (our event loop on 8 threads instead of the
#                                            application's 4)
#   (defaults: build-bench; ROUNDS=5, DURATION=4s per throughput run, SOAK=60s, THREADS=4 wrk
#   threads)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-$ROOT/build-bench}
DURATION=${DURATION:-4s}
ROUNDS=${ROUNDS:-5}
SOAK=${SOAK:-60s}
CONNECTIONS=32
THREADS=${THREADS:-4}
SIZE=$((1024 * 1024 * 1024))

need=()
command -v nginx >/dev/null 2>&1 || [[ -x /usr/sbin/nginx ]] || need+=(nginx)
command -v wrk >/dev/null 2>&1 || need+=(wrk)
if ((${#need[@]})); then
  # RUNLEVEL=1 keeps the package's own service from starting.
  RUNLEVEL=1 DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVL_BUILD_GTK=OFF \
  "-DCMAKE_CXX_FLAGS=-Wno-error=maybe-uninitialized -Wno-error=restrict" >/dev/null
cmake --build "$BUILD_DIR" --target video_server_bench_host -j4 >/dev/null
HOST_BIN="$BUILD_DIR/bench/video_server_bench_host"

WORK=$(mktemp -d /tmp/vl-server-bench-XXXXXX)
HOST_PID=""
NGINX_PID=""
cleanup() {
  [[ -n "$HOST_PID" ]] && kill "$HOST_PID" 2>/dev/null && wait "$HOST_PID" 2>/dev/null || true
  [[ -n "$NGINX_PID" ]] && kill "$NGINX_PID" 2>/dev/null || true
  sleep 0.5
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/www" "$WORK/nginx/logs" "$WORK/nginx/tmp"
chmod 755 "$WORK" "$WORK/www"  # nginx workers run as an unprivileged user
dd if=/dev/urandom of="$WORK/www/big.mp4" bs=1M count=1024 status=none
cat "$WORK/www/big.mp4" >/dev/null  # both servers start with the file in the page cache

# Our server: the handler's log lines go to standard output as in the application.
"$HOST_BIN" "$WORK/www/big.mp4" 0 >/dev/null 2>"$WORK/host.err" &
HOST_PID=$!
for _ in $(seq 100); do [[ -s "$WORK/host.err" ]] && break; sleep 0.1; done
read -r OUR_PORT HASH <"$WORK/host.err"
OUR_URL="http://127.0.0.1:$OUR_PORT/video/$HASH"

# nginx on a free loopback port with its own prefix and configuration.
NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  types { video/mp4 mp4; }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/www;
  }
}
CONF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
NGINX_URL="http://127.0.0.1:$NGINX_PORT/big.mp4"
for _ in $(seq 100); do
  curl -sf -o /dev/null -r 0-0 "$NGINX_URL" && curl -sf -o /dev/null -r 0-0 "$OUR_URL" && break
  sleep 0.1
done
for url in "$OUR_URL" "$NGINX_URL"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' -r 0-0 "$url")
  [[ $code == 206 ]] || { echo "$url answers $code" >&2; exit 1; }
done

status_field() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
nginx_pids() { echo "$NGINX_PID" $(pgrep -P "$NGINX_PID"); }
# User plus system CPU time of processes, in clock ticks (fields 14 and 15 of /proc/PID/stat,
# counted after the command name, which may hold spaces).
cpu_ticks() {
  local total=0 p
  for p in "$@"; do
    total=$((total + $(sed 's/.*) //' "/proc/$p/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}
TICKS=$(getconf CLK_TCK)

# Bytes from a size as wrk prints it ("12.05GB").
to_bytes() {
  awk -v s="$1" 'BEGIN {
    v = s; u = s; sub(/[A-Za-z]+$/, "", v); sub(/^[0-9.]+/, "", u)
    m = 1; if (u == "KB") m = 1024; else if (u == "MB") m = 1048576; else if (u == "GB") m = 1073741824
    printf "%.0f\n", v * m }'
}

# Runs wrk and prints "<bytes/s> <bytes read> <cpu seconds of the given processes>".
measure() {  # url script connections duration pid...
  local url=$1 script=$2 conns=$3 duration=$4
  shift 4
  local before after out read secs
  before=$(cpu_ticks "$@")
  if [[ -n "$script" ]]; then
    out=$(FILE_SIZE=$SIZE wrk -t"$THREADS" -c"$conns" -d"$duration" --timeout 30s -s "$script" "$url")
  else
    out=$(wrk -t"$THREADS" -c"$conns" -d"$duration" --timeout 30s "$url")
  fi
  after=$(cpu_ticks "$@")
  read=$(echo "$out" | awk '/requests in/ {print $NF == "read" ? $(NF-1) : $NF}')
  secs=$(echo "$out" | awk '/requests in/ {v = $4; sub(/s,$/, "", v); print v}')
  awk -v b="$(to_bytes "$read")" -v s="$secs" -v c=$((after - before)) -v t="$TICKS" \
    'BEGIN { printf "%.0f %.0f %.3f\n", b / s, b, c / t }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "file: 1 GiB, $CONNECTIONS connections, $THREADS wrk threads, $ROUNDS rounds of $DURATION" \
  "per server, our event loop on ${IO_THREADS:-2} threads, $(nproc) CPUs, load average" \
  "$(cut -d' ' -f1 /proc/loadavg)"
RANGES="$ROOT/bench/server/ranges.lua"
our_bytes=0 our_cpu=0 their_bytes=0 their_cpu=0
add() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
declare -A RATIO
for kind in ranges full; do
  script=""
  [[ $kind == ranges ]] && script=$RANGES
  ratios=() rounds=""
  for _ in $(seq "$ROUNDS"); do
    read -r ours ob oc < <(measure "$OUR_URL" "$script" "$CONNECTIONS" "$DURATION" "$HOST_PID")
    read -r theirs tb tc < <(measure "$NGINX_URL" "$script" "$CONNECTIONS" "$DURATION" $(nginx_pids))
    ratios+=("$(ratio "$ours" "$theirs")")
    rounds+=" $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.0f/%.0f", a / 1048576, b / 1048576 }')"
    our_bytes=$(add "$our_bytes" "$ob") their_bytes=$(add "$their_bytes" "$tb")
    our_cpu=$(add "$our_cpu" "$oc") their_cpu=$(add "$their_cpu" "$tc")
  done
  RATIO[$kind]=$(median "${ratios[@]}")
  echo "  $kind, MiB/s ours/nginx per round:$rounds"
done
per_gib() { awk -v c="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? c / (b / 1073741824) : 0) }'; }
our_per=$(per_gib "$our_cpu" "$our_bytes")
their_per=$(per_gib "$their_cpu" "$their_bytes")

# Threads: the most seen while wrk holds 1, then 256, connections.
threads_at() {  # connections
  local conns=$1 t=$THREADS most=0 n
  ((conns < t)) && t=$conns
  FILE_SIZE=$SIZE wrk -t"$t" -c"$conns" -d5s --timeout 30s -s "$RANGES" "$OUR_URL" >/dev/null &
  local wrk_pid=$!
  for _ in $(seq 16); do
    sleep 0.25
    n=$(status_field "$HOST_PID" Threads)
    ((n > most)) && most=$n
  done
  wait "$wrk_pid"
  echo "$most"
}
threads_1=$(threads_at 1)
threads_256=$(threads_at 256)

# Memory: resident size sampled every 5 s through a soak of range GETs at 64 connections.
FILE_SIZE=$SIZE wrk -t"$THREADS" -c64 -d"$SOAK" --timeout 30s -s "$RANGES" "$OUR_URL" >"$WORK/soak.txt" &
soak_pid=$!
rss=()
while kill -0 "$soak_pid" 2>/dev/null; do
  sleep 5
  kill -0 "$soak_pid" 2>/dev/null && rss+=("$(status_field "$HOST_PID" VmRSS)")
done
wait "$soak_pid"
rss_first=${rss[0]:-0}
rss_last=${rss[${#rss[@]}-1]:-0}
rss_max=$(printf '%s\n' "${rss[@]}" | sort -n | tail -1)

echo "1. ranges (1 MiB at random offsets, $CONNECTIONS connections): median ratio to nginx ${RATIO[ranges]} (goal >= 0.90)"
echo "2. whole file ($CONNECTIONS connections): median ratio to nginx ${RATIO[full]} (goal >= 0.90)"
echo "3. CPU per GiB: ours ${our_per}s, nginx ${their_per}s, ratio $(ratio "$our_per" "$their_per") (goal <= 1.50)"
echo "4. threads: $threads_1 at 1 connection, $threads_256 at 256 connections (goal: equal)"
echo "5. RSS over a $SOAK soak at 64 connections: ${rss_first} KiB after 5 s, ${rss_last} KiB at the end," \
  "at most ${rss_max} KiB (goal: flat)"
