#!/usr/bin/env bash
# Huge records against other clients, through the whole program (window on
# the offscreen platform): ten 16 MiB POSTs at once while a plain 1 KiB file
# is asked for every 50 ms; prints the slowest plain answer, how long the
# POSTs took and the server's CPU time, then SIGTERM-to-exit time with the
# POSTs still coming. Medians of 3 rounds (a fresh server each round; the log
# grows by about 160 MiB a round, in a temp folder removed afterwards).
# Usage: bench/huge_posts.sh [build dir]   (default: build-bench, built Release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  build="$root/build-bench"
  "$root/scripts/setup.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DDORVEL_TESTS=OFF -DDORVEL_BENCH=ON
fi

python3 - "$build/dorvel-server" <<'PY'
import os, signal, socket, statistics, subprocess, sys, tempfile, threading, time
server = sys.argv[1]
BODY = b"y" * (16 * 1024 * 1024)

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

def ask(port, request, timeout=60):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(request)
        while s.recv(65536):
            pass

def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def start(site):
    port = free_port()
    open(os.path.join(site, "HttpPort.txt"), "w").write(f"{port}\r\n")
    open(os.path.join(site, "a.htm"), "wb").write(b"a" * 1024)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    proc = subprocess.Popen([server], cwd=site, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            ask(port, b"GET /a.htm HTTP/1.0\r\n\r\n", 2)
            return proc, port
        except OSError:
            time.sleep(0.05)
    raise SystemExit("the server did not start")

def posts(port, count):
    head = b"POST /a.htm HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(BODY)
    def one():
        try:
            ask(port, head + BODY)
        except OSError:
            pass
    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    return threads

def load_round():
    with tempfile.TemporaryDirectory() as site:
        proc, port = start(site)
        cpu0 = cpu_seconds(proc.pid)
        started = time.perf_counter()
        threads = posts(port, 10)
        worst = 0.0
        while any(t.is_alive() for t in threads) and time.perf_counter() - started < 120:
            t0 = time.perf_counter()
            try:
                ask(port, b"GET /a.htm HTTP/1.0\r\n\r\n", 30)
            except OSError:
                pass
            worst = max(worst, time.perf_counter() - t0)
            time.sleep(0.05)
        for t in threads:
            t.join()
        took = time.perf_counter() - started
        cpu = cpu_seconds(proc.pid) - cpu0
        proc.terminate()
        proc.wait(30)
        return worst, took, cpu

def term_round():
    with tempfile.TemporaryDirectory() as site:
        proc, port = start(site)
        threads = posts(port, 10)
        time.sleep(3.0)  # the POSTs are being read, logged and answered
        t0 = time.perf_counter()
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
            took = time.perf_counter() - t0
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            took = float("inf")
        for t in threads:
            t.join()
        return took

rounds = [load_round() for _ in range(3)]
terms = [term_round() for _ in range(3)]
med = lambda xs: statistics.median(xs)
print(f"ten 16 MiB POSTs at once, medians of 3: slowest plain 1 KiB answer meanwhile {med([r[0] for r in rounds]):.3f} s "
      f"(rounds {', '.join(f'{r[0]:.3f}' for r in rounds)}); POSTs done in {med([r[1] for r in rounds]):.2f} s; "
      f"server CPU {med([r[2] for r in rounds]):.2f} s")
print(f"SIGTERM to exit under that load, median of 3: {med(terms):.3f} s (rounds {', '.join(f'{t:.3f}' for t in terms)})")
PY
