#!/usr/bin/env bash
# The whole program (window on the offscreen platform) next to lighttpd and
# nginx on the same machine, each writing an access log, over loopback with
# one request per connection (wrk, 32 connections, Connection: close):
#   - a 1 KiB file: requests/s and the 99th percentile latency;
#   - a 1 MiB file: requests/s;
#   - echo.dll next to lighttpd running an equivalent small C program
#     through CGI: requests/s;
#   - resident memory of our server with 1000 idle connections open, and
#     again after they have closed.
# Every figure is the median of the rounds; a ratio is ours / peer, each
# taken within one round. Then the engine micro-benchmarks.
# Usage: bench/peers.sh [seconds per run, default 10] [rounds, default 3]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"
rounds="${2:-3}"
idle=1000

missing=()
for p in wrk lighttpd nginx-light gcc python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
"$root/scripts/setup.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DDORVEL_TESTS=OFF -DDORVEL_BENCH=ON

# Room for the idle connections, on both ends.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
[ "$(ulimit -n)" = unlimited ] || [ "$(ulimit -n)" -gt $((idle + 100)) ] || { echo "ulimit -n is too low for $idle connections" >&2; exit 1; }

site="$(mktemp -d)"
# nginx started as root serves as an unprivileged user: the site must be readable.
chmod 755 "$site"
pids=()
cleanup() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$site"; }
trap cleanup EXIT
head -c 1024 /dev/zero | tr '\0' 'x' > "$site/f1k.htm"
head -c $((1024 * 1024)) /dev/zero | tr '\0' 'y' > "$site/f1m.htm"
cp "$root/build-bench/extensions/echo.dll" "$site/echo.dll"

# What echo.dll answers, as a CGI program: the same fields, the same body.
cat > "$site/echo.c" <<'C'
#include <stdio.h>
#include <stdlib.h>

static const char* Var(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "(not available)";
}

int main(void)
{
    printf("Content-Type: text/plain\r\n\r\n");
    printf("Method: %s\nQuery: %s\nPath: %s\nContent-Type: %s\n", Var("REQUEST_METHOD"), Var("QUERY_STRING"),
           Var("PATH_INFO"), Var("CONTENT_TYPE"));
    printf("SCRIPT_NAME: %s\nREMOTE_HOST: %s\nREMOTE_ADDR: %s\n", Var("SCRIPT_NAME"), Var("REMOTE_HOST"),
           Var("REMOTE_ADDR"));
    const long length = atol(Var("CONTENT_LENGTH"));
    printf("Body: %ld of %ld bytes\n", length, length);
    for (long i = 0; i < length; ++i) {
        const int c = getchar();
        if (c == EOF)
            break;
        putchar(c);
    }
    return 0;
}
C
gcc -O2 -o "$site/echo.cgi" "$site/echo.c"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

dorvel_port=$(free_port)
printf '%s\r\n' "$dorvel_port" > "$site/HttpPort.txt"
(cd "$site" && QT_QPA_PLATFORM=offscreen exec "$root/build-bench/dorvel-server") >/dev/null 2>&1 &
dorvel_pid=$!
pids+=("$dorvel_pid")

lighttpd_port=$(free_port)
cat > "$site/lighttpd.conf" <<CONF
server.modules = ("mod_accesslog", "mod_cgi")
server.document-root = "$site"
server.port = $lighttpd_port
server.bind = "127.0.0.1"
server.errorlog = "/dev/null"
server.pid-file = "$site/lighttpd.pid"
server.max-fds = 4096
accesslog.filename = "$site/lighttpd-access.log"
cgi.assign = (".cgi" => "")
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
events { worker_connections 4096; }
http {
  access_log $site/nginx-access.log;
  client_body_temp_path $site/nginx; proxy_temp_path $site/nginx; fastcgi_temp_path $site/nginx;
  uwsgi_temp_path $site/nginx; scgi_temp_path $site/nginx;
  types { text/html htm; }
  server { listen 127.0.0.1:$nginx_port; root $site; }
}
CONF
nginx -c "$site/nginx.conf" >/dev/null 2>&1 &
pids+=($!)

for port in "$dorvel_port" "$lighttpd_port" "$nginx_port"; do wait_port "$port"; done

# "requests/s p99-in-ms" of one wrk run; a run with failed answers counts 0.
measure() {
  wrk -t2 -c32 -d"${seconds}s" --latency -H 'Connection: close' "$1" | awk -v url="$1" '
    /Non-2xx/ { bad = 1; print "failed answers from " url ": " $0 > "/dev/stderr" }
    /Requests\/sec/ { rps = bad ? 0 : $2 }
    /^ +99%/ { v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
               p99 = unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : v }
    END { printf "%.0f %.2f\n", rps, p99 }'
}

# Resident memory (KiB) of our server: before, with $idle idle connections
# open, and after they have closed and every one of them has been logged.
memory() {
  python3 - "$dorvel_pid" "$dorvel_port" "$site/VOZAZAVED.TXT" "$idle" <<'PY'
import socket, sys, time
pid, port, log, count = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
def rss():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
def lines():
    with open(log, "rb") as f:
        return f.read().count(b"\n")
def settle():
    # Until the figure stops moving (at most 10 s).
    last = rss()
    for _ in range(20):
        time.sleep(0.5)
        now = rss()
        if now == last:
            break
        last = now
    return last
logged = lines()
before = settle()
socks = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    socks.append(s)
opened = settle()
for s in socks:
    s.close()
deadline = time.time() + 60
while lines() < logged + count and time.time() < deadline:
    time.sleep(0.2)
# Parked threads give back what they no longer use after a second unused.
time.sleep(2)
after = settle()
print(before, opened, after)
PY
}

results="$site/results"
: > "$results"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds..." >&2
  for name in dorvel lighttpd nginx; do
    port_var="${name}_port"
    echo "f1k $name $(measure "http://127.0.0.1:${!port_var}/f1k.htm")" >> "$results"
  done
  for name in dorvel lighttpd nginx; do
    port_var="${name}_port"
    echo "f1m $name $(measure "http://127.0.0.1:${!port_var}/f1m.htm")" >> "$results"
  done
  echo "echo dorvel $(measure "http://127.0.0.1:$dorvel_port/echo.dll?a=1")" >> "$results"
  echo "echo lighttpd $(measure "http://127.0.0.1:$lighttpd_port/echo.cgi?a=1")" >> "$results"
  echo "memory dorvel $(memory)" >> "$results"
done

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr); wrk -t2 -c32 -d${seconds}s, Connection: close;" \
  "medians of $rounds rounds; ratios ours/peer within a round"
awk -v rounds="$rounds" -v idle="$idle" '
  function median(list,   n, i, j, t, a) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((n + 1) / 2)]
  }
  $1 != "memory" { key = $1 " " $2; rps[key] = rps[key] " " $3; p99[key] = p99[key] " " $4
                    round[key]++; value[key, round[key]] = $3 }
  $1 == "memory" { before = before " " $3; opened = opened " " $4; after = after " " $5
                   each = each " " ($4 - $3) / idle }
  END {
    printf "%-22s %12s %10s %16s\n", "test", "requests/s", "p99 ms", "ours/peer"
    n = split("f1k f1m echo", tests, " ")
    split("1 KiB file,1 MiB file,echo", captions, ",")
    for (t = 1; t <= n; t++) {
      split("dorvel lighttpd nginx", names, " ")
      for (s = 1; s <= 3; s++) {
        key = tests[t] " " names[s]
        if (!(key in rps)) continue
        ratio = ""
        if (names[s] != "dorvel") {
          list = ""
          for (r = 1; r <= round[key]; r++) list = list " " value[tests[t] " dorvel", r] / value[key, r]
          ratio = sprintf("%.2f", median(list))
        }
        label = captions[t] ": " (tests[t] == "echo" && names[s] == "dorvel" ? "echo.dll" : tests[t] == "echo" ? "lighttpd CGI" : names[s])
        printf "%-22s %12s %10s %16s\n", label, median(rps[key]), (tests[t] == "f1k" ? median(p99[key]) : "-"), ratio
      }
    }
    printf "dorvel resident memory: %s KiB before, %s KiB with %d idle connections (%.1f KiB each), %s KiB after they closed\n",
      median(before), median(opened), idle, median(each), median(after)
  }' "$results"

echo
"$root/build-bench/bench/engine_bench" --benchmark_min_time=1
