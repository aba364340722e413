#!/usr/bin/env bash
# Long texts in the hit list, through the whole program (window on the
# offscreen platform): its resident memory once the list holds 5000 rows, all
# but the first two with a 1 MiB posted body (the log file grows by about
# 5 GB meanwhile, in a temp folder removed afterwards); then 200 requests with
# a 60 KB query against 200 with a short one (medians of 3 rounds, and their
# ratio). Then, on a fresh server, the hit list's memory budget: resident
# memory after 3000 POSTs of a 60 KB path and a 64 KiB body (each row's
# message, data, error, request and answer body long), and after the
# 5000-row clear that the next 2000 bring.
# Usage: bench/long_texts.sh [all|budget]   (DORVEL_SERVER=path skips the build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
phase="${1:-all}"
server="${DORVEL_SERVER:-}"
if [ -z "$server" ]; then
  "$root/scripts/setup.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DDORVEL_TESTS=OFF -DDORVEL_BENCH=ON
  server="$root/build-bench/dorvel-server"
fi

site="$(mktemp -d)"
pid=""
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$site"; }
trap cleanup EXIT
start_server() {
  [ -n "$pid" ] && { kill "$pid"; wait "$pid" 2>/dev/null || true; }
  rm -f "$site/VOZAZAVED.TXT"
  printf 'a' > "$site/a.htm"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  printf '%s\r\n' "$port" > "$site/HttpPort.txt"
  (cd "$site" && QT_QPA_PLATFORM=offscreen exec "$server") >/dev/null 2>&1 &
  pid=$!
}

if [ "$phase" = all ]; then
start_server
python3 - "$port" "$pid" <<'PY'
import socket, statistics, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]

def ask(request):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request)
        while s.recv(65536):
            pass

def resident_mib():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024

for _ in range(100):
    try:
        ask(b"GET /a.htm HTTP/1.0\r\n\r\n")
        break
    except OSError:
        time.sleep(0.1)

# The list holds the Startup row and the probe's; 4998 posts fill it to 5000.
body = b"y" * (1024 * 1024)
head = b"POST /a.htm HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body)
before = resident_mib()
start = time.perf_counter()
for _ in range(4998):
    ask(head + body)
time.sleep(1)
print(f"4998 POSTs of 1 MiB: {time.perf_counter() - start:.1f} s; resident memory {before:.0f} MiB before, "
      f"{resident_mib():.0f} MiB with 5000 rows")

def round_of(query):
    start = time.perf_counter()
    for _ in range(200):
        ask(b"GET /a.htm?" + query + b" HTTP/1.0\r\n\r\n")
    return time.perf_counter() - start

short, long = [], []
for _ in range(3):
    short.append(round_of(b"q=1"))
    long.append(round_of(b"q=" + b"x" * 60000))
s, l = statistics.median(short), statistics.median(long)
print(f"200 requests, short query: {s:.3f} s; 60 KB query: {l:.3f} s; ratio {l / s:.2f}")
PY
fi

start_server
python3 - "$port" "$pid" <<'PY'
import socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]

def ask(request):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(request)
        while s.recv(65536):
            pass

def resident_mib():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024

for _ in range(100):
    try:
        ask(b"GET /a.htm HTTP/1.0\r\n\r\n")
        break
    except OSError:
        time.sleep(0.1)

# A missing file of a 60 KB name: the row's message, error, request and
# answer (the error page names the file) are all long, as is its data.
body = b"y" * (64 * 1024)
head = b"POST /" + b"n" * 60000 + b".htm HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body)
time.sleep(1)
before = resident_mib()
for _ in range(3000):
    ask(head + body)
time.sleep(1)
held = resident_mib()
print(f"3000 POSTs of a 60 KB path and a 64 KiB body: resident {before:.0f} MiB before, {held:.0f} MiB with the rows "
      f"(+{held - before:.0f} MiB)")
# The list holds the Startup row, the probe's and 3000: 1998 more fill it
# to 5000, the next record clears it.
for _ in range(1999):
    ask(head + body)
# The server gives free memory back once a second has passed without hits.
time.sleep(2)
print(f"after the 5000-row clear: resident {resident_mib():.0f} MiB")
PY
