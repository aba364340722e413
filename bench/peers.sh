#!/usr/bin/env bash
# The whole program (window on the offscreen platform) next to lighttpd and
# nginx on the same machine, each configured as Debian configures it and
# writing an access log, over loopback with one request per connection (wrk,
# 32 connections, Connection: close):
#   - a 1 KiB file, a 1 MiB file, and echo.dll next to lighttpd running an
#     equivalent small C program through CGI: requests/s, the 50th and 99th
#     percentile latency, the server's CPU time per hit (user + system time
#     of all its threads and processes, ended ones included, from /proc) and
#     its context switches per hit (perf stat, ended threads included);
#   - resident memory of our server with 1000 idle connections open, and
#     again after they have closed.
# CPU time per hit is the figure to compare on a busy machine: requests/s
# swing with what else runs, the CPU a hit costs does not. Every figure is
# the median of the rounds; a ratio is ours / peer, each taken within one
# round. Then the engine micro-benchmarks (DORVEL_BENCH_ENGINE=0: not).
# Usage: bench/peers.sh [seconds per run, default 10] [rounds, default 3]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-10}"
rounds="${2:-3}"
idle=1000

missing=()
for p in wrk lighttpd nginx-light gcc python3 linux-perf; do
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

# The peers run as Debian's packages configure them (/etc/lighttpd/lighttpd.conf,
# /etc/nginx/nginx.conf), each with its access log on and lighttpd with CGI
# for .cgi; only the paths, the address and the port differ.
lighttpd_port=$(free_port)
cat > "$site/lighttpd.conf" <<CONF
server.modules = ("mod_indexfile", "mod_access", "mod_alias", "mod_redirect")
server.document-root = "$site"
server.errorlog = "/dev/null"
server.pid-file = "$site/lighttpd.pid"
server.port = $lighttpd_port
server.bind = "127.0.0.1"
server.feature-flags += ("server.h2proto" => "enable")
server.feature-flags += ("server.h2c" => "enable")
server.feature-flags += ("server.graceful-shutdown-timeout" => 5)
server.http-parseopts = (
  "header-strict" => "enable", "host-strict" => "enable", "host-normalize" => "enable",
  "url-normalize-unreserved" => "enable", "url-normalize-required" => "enable", "url-ctrls-reject" => "enable",
  "url-path-2f-decode" => "enable", "url-path-dotseg-remove" => "enable"
)
index-file.names = ("index.php", "index.html")
url.access-deny = ("~", ".inc")
static-file.exclude-extensions = (".php", ".pl", ".fcgi")
include_shell "/usr/share/lighttpd/create-mime.conf.pl"
server.modules += ("mod_accesslog")
accesslog.filename = "$site/lighttpd-access.log"
server.modules += ("mod_cgi")
cgi.assign = (".cgi" => "")
server.modules += ("mod_dirlisting", "mod_staticfile")
CONF
lighttpd -D -f "$site/lighttpd.conf" >/dev/null 2>&1 &
lighttpd_pid=$!
pids+=("$lighttpd_pid")

nginx_port=$(free_port)
mkdir -p "$site/nginx"
cat > "$site/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $site/nginx/nginx.pid;
error_log /dev/null;
events { worker_connections 768; }
http {
  sendfile on;
  tcp_nopush on;
  types_hash_max_size 2048;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log $site/nginx-access.log;
  gzip on;
  client_body_temp_path $site/nginx; proxy_temp_path $site/nginx; fastcgi_temp_path $site/nginx;
  uwsgi_temp_path $site/nginx; scgi_temp_path $site/nginx;
  server { listen 127.0.0.1:$nginx_port; root $site; }
}
CONF
nginx -c "$site/nginx.conf" >/dev/null 2>&1 &
nginx_pid=$!
pids+=("$nginx_pid")

for port in "$dorvel_port" "$lighttpd_port" "$nginx_port"; do wait_port "$port"; done

proctree() { python3 "$root/bench/proctree.py" "$@"; }
ticks_per_s=$(getconf CLK_TCK)
perf_works=0
perf stat -e context-switches -x, true >/dev/null 2>&1 && perf_works=1

# One wrk run against the server whose first process is $1: "requests/s
# p50-ms p99-ms CPU-us-per-hit context-switches-per-hit"; a run with failed
# answers counts 0 requests/s.
measure() {
  local pid="$1" url="$2" before after perf_pid="" switches=-1
  if [ "$perf_works" = 1 ]; then
    # Attached threads pass the counter on to the threads and processes
    # they start; what ended ones counted stays in the total.
    perf stat -e context-switches -x, -o "$site/perf.out" -p "$(proctree pids "$pid")" &
    perf_pid=$!
    sleep 0.3
  fi
  before=$(proctree cpu "$pid")
  wrk -t2 -c32 -d"${seconds}s" --latency -H 'Connection: close' "$url" > "$site/wrk.out"
  after=$(proctree cpu "$pid")
  if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
    switches=$(awk -F, '/context-switches/ { print $1 + 0 }' "$site/perf.out")
  fi
  awk -v url="$url" -v ticks=$((after - before)) -v hz="$ticks_per_s" -v switches="$switches" '
    function ms(v,   unit) { unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
                            return unit == "us" ? v / 1000 : unit == "s" ? v * 1000 : v }
    /Non-2xx/ { bad = 1; print "failed answers from " url ": " $0 > "/dev/stderr" }
    / requests in / { hits = $1 }
    /Requests\/sec/ { rps = bad ? 0 : $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    END { printf "%.0f %.2f %.2f %.1f %s\n", rps, p50, p99, hits ? ticks * 1e6 / hz / hits : 0,
                 switches < 0 || !hits ? "-" : sprintf("%.2f", switches / hits) }' "$site/wrk.out"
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
  for test in f1k f1m; do
    for name in dorvel lighttpd nginx; do
      port_var="${name}_port"
      pid_var="${name}_pid"
      echo "$test $name $(measure "${!pid_var}" "http://127.0.0.1:${!port_var}/$test.htm")" >> "$results"
    done
  done
  echo "echo dorvel $(measure "$dorvel_pid" "http://127.0.0.1:$dorvel_port/echo.dll?a=1")" >> "$results"
  echo "echo lighttpd $(measure "$lighttpd_pid" "http://127.0.0.1:$lighttpd_port/echo.cgi?a=1")" >> "$results"
  echo "memory dorvel $(memory)" >> "$results"
done

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr), load $(cut -d' ' -f1 /proc/loadavg);" \
  "wrk -t2 -c32 -d${seconds}s, Connection: close; medians of $rounds rounds; ratios ours/peer within a round"
awk -v idle="$idle" '
  function median(list,   n, i, j, t, a) {
    n = split(list, a, " ")
    if (n == 0 || a[1] == "-") return "-"
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((n + 1) / 2)]
  }
  # The median over the rounds of ours / peer in field f (3: requests/s, 6: CPU per hit).
  function ratio(test, peer, f,   list, r, ours, theirs) {
    list = ""
    for (r = 1; r <= rounds[test " " peer]; r++) {
      ours = value[test " dorvel", r, f]; theirs = value[test " " peer, r, f]
      list = list " " (theirs > 0 ? ours / theirs : 0)
    }
    return sprintf("%.2f", median(list))
  }
  $1 != "memory" { key = $1 " " $2; r = ++rounds[key]
                    for (f = 3; f <= 7; f++) { value[key, r, f] = $f; column[key, f] = column[key, f] " " $f } }
  $1 == "memory" { before = before " " $3; opened = opened " " $4; after = after " " $5
                   each = each " " ($4 - $3) / idle }
  END {
    format = "%-22s %10s %7s %7s %10s %7s %10s %10s\n"
    printf format, "test", "requests/s", "p50 ms", "p99 ms", "CPU us/hit", "cs/hit", "ours/peer", "ours/peer"
    printf format, "", "", "", "", "", "", "requests/s", "CPU/hit"
    n = split("f1k f1m echo", tests, " ")
    split("1 KiB file,1 MiB file,echo", captions, ",")
    split("dorvel lighttpd nginx", names, " ")
    for (t = 1; t <= n; t++) {
      for (s = 1; s <= 3; s++) {
        key = tests[t] " " names[s]
        if (!(key in rounds)) continue
        label = captions[t] ": " (tests[t] != "echo" ? names[s] : names[s] == "dorvel" ? "echo.dll" : "lighttpd CGI")
        peer = names[s] != "dorvel"
        printf format, label, median(column[key, 3]), median(column[key, 4]), median(column[key, 5]),
               median(column[key, 6]), median(column[key, 7]),
               peer ? ratio(tests[t], names[s], 3) : "", peer ? ratio(tests[t], names[s], 6) : ""
      }
    }
    printf "CPU per hit, ours/lighttpd: 1 KiB %s, 1 MiB %s, echo.dll/CGI %s; ours/nginx: 1 KiB %s, 1 MiB %s\n",
      ratio("f1k", "lighttpd", 6), ratio("f1m", "lighttpd", 6), ratio("echo", "lighttpd", 6),
      ratio("f1k", "nginx", 6), ratio("f1m", "nginx", 6)
    printf "dorvel resident memory: %s KiB before, %s KiB with %d idle connections (%.1f KiB each), %s KiB after they closed\n",
      median(before), median(opened), idle, median(each), median(after)
  }' "$results"

[ "${DORVEL_BENCH_ENGINE:-1}" = 0 ] && exit 0
echo
"$root/build-bench/bench/engine_bench" --benchmark_min_time=1
