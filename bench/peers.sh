#!/usr/bin/env bash
# Requests per second of the whole program (window on the offscreen
# platform) next to lighttpd and nginx, serving the same 1 KiB file over
# loopback, one request per connection. Then the engine micro-benchmarks.
# Usage: bench/peers.sh [seconds per run, default 10]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"

missing=()
for p in wrk lighttpd nginx-light; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
"$root/scripts/setup.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DDORVEL_TESTS=OFF -DDORVEL_BENCH=ON

site="$(mktemp -d)"
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$site"; }
trap cleanup EXIT
head -c 1024 /dev/zero | tr '\0' 'x' > "$site/f1k.htm"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

dorvel_port=$(free_port)
printf '%s\r\n' "$dorvel_port" > "$site/HttpPort.txt"
(cd "$site" && QT_QPA_PLATFORM=offscreen exec "$root/build-bench/dorvel-server") >/dev/null 2>&1 &
pids+=($!)

lighttpd_port=$(free_port)
cat > "$site/lighttpd.conf" <<CONF
server.document-root = "$site"
server.port = $lighttpd_port
server.bind = "127.0.0.1"
server.errorlog = "/dev/null"
server.pid-file = "$site/lighttpd.pid"
mimetype.assign = (".htm" => "text/html")
CONF
lighttpd -D -f "$site/lighttpd.conf" >/dev/null 2>&1 &
pids+=($!)

nginx_port=$(free_port)
mkdir -p "$site/nginx"
cat > "$site/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $site/nginx/nginx.pid;
error_log /dev/null;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $site/nginx; proxy_temp_path $site/nginx; fastcgi_temp_path $site/nginx;
  uwsgi_temp_path $site/nginx; scgi_temp_path $site/nginx;
  server { listen 127.0.0.1:$nginx_port; root $site; }
}
CONF
nginx -c "$site/nginx.conf" >/dev/null 2>&1 &
pids+=($!)

for port in "$dorvel_port" "$lighttpd_port" "$nginx_port"; do wait_port "$port"; done

run() {
  local name="$1" port="$2"
  local rps
  rps=$(wrk -t2 -c32 -d"${seconds}s" -H 'Connection: close' "http://127.0.0.1:$port/f1k.htm" | awk '/Requests\/sec/ {print $2}')
  printf '%-10s %10s requests/s\n' "$name" "$rps"
}
echo "1 KiB file, 32 connections, Connection: close, ${seconds}s each, $(nproc) cores"
run dorvel "$dorvel_port"
run lighttpd "$lighttpd_port"
run nginx "$nginx_port"
lines=$(wc -l < "$site/VOZAZAVED.TXT")
echo "dorvel log lines: $lines"

echo
"$root/build-bench/bench/engine_bench" --benchmark_min_time=1
