#!/usr/bin/env bash
# The local video server against nginx (sendfile on) on one 1 GiB file over loopback, each
# driven by wrk with 32 connections: whole-file GETs and 1 MiB range GETs at random offsets.
# Prints both throughputs, their ratio and the server's resident memory before and after.
#
#   bash bench/server/run.sh [BUILD_DIR]      (default build-bench; DURATION=10s by default)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=${1:-$ROOT/build-bench}
DURATION=${DURATION:-10s}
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

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
nginx_rss_kib() {
  local total=0 p
  for p in $NGINX_PID $(pgrep -P "$NGINX_PID"); do total=$((total + $(rss_kib "$p"))); done
  echo "$total"
}

# Bytes per second from wrk's "Transfer/sec:" line.
throughput() {
  awk '/^Transfer\/sec:/ {
    v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[A-Za-z]+$/, "", v)
    m = 1; if (u == "KB") m = 1024; else if (u == "MB") m = 1048576; else if (u == "GB") m = 1073741824
    printf "%.0f\n", v * m }'
}

run_wrk() {  # url [lua script]
  local url=$1 script=${2:-}
  if [[ -n "$script" ]]; then
    FILE_SIZE=$SIZE wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 30s -s "$script" "$url"
  else
    wrk -t"$THREADS" -c"$CONNECTIONS" -d"$DURATION" --timeout 30s "$url"
  fi
}

mib() { awk -v b="$1" 'BEGIN { printf "%.0f MiB/s", b / 1048576 }'; }

echo "file: 1 GiB, $CONNECTIONS connections, $THREADS wrk threads, $DURATION per run, $(nproc) CPUs"
HOST_RSS_START=$(rss_kib "$HOST_PID")
for kind in full ranges; do
  script=""
  [[ $kind == ranges ]] && script="$ROOT/bench/server/ranges.lua"
  ours_before=$(rss_kib "$HOST_PID")
  ours=$(run_wrk "$OUR_URL" "$script" | tee "$WORK/ours-$kind.txt" | throughput)
  ours_after=$(rss_kib "$HOST_PID")
  theirs=$(run_wrk "$NGINX_URL" "$script" | tee "$WORK/nginx-$kind.txt" | throughput)
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "$kind: ours $(mib "$ours") ($(awk '/^Requests\/sec/ {print $2}' "$WORK/ours-$kind.txt") req/s)," \
    "nginx $(mib "$theirs") ($(awk '/^Requests\/sec/ {print $2}' "$WORK/nginx-$kind.txt") req/s)," \
    "ratio $ratio; our RSS ${ours_before} KiB -> ${ours_after} KiB"
done
echo "our RSS over the whole bench: ${HOST_RSS_START} KiB -> $(rss_kib "$HOST_PID") KiB;" \
  "nginx RSS now: $(nginx_rss_kib) KiB"
echo "targets: ranges >= 0.80, full >= 0.50"
