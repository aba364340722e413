#!/usr/bin/env python3
"""Hostile clients against the whole program: what they cost it, and how long a
plain file request waits meanwhile. Not a test: figures to compare between
builds. Each case starts the program afresh in a temporary folder.

  idle:      1,100 connections that send nothing, at a descriptor limit of
             1024 soft and hard; time until a plain 1 KiB file is served
             (retried while answered "Server busy"), and its resident memory.
  trickle:   1,000 connections sending one byte a second; threads and memory.
  bodies:    40 POSTs announcing 16 MiB that withhold the last byte; resident
             memory before and after, and how many were refused (503).
  slowbody:  1,100 POSTs announcing 30,000 bytes at a descriptor limit of 1024,
             each sending one byte and then nothing (under the 60 s pause);
             time until a plain 1 KiB file is served, and until none is held.
  announce:  8 POSTs announcing 16 MiB each and sending nothing, then one
             upload of 1 MiB; whether it is read (200) or refused (503).

Usage: bench/hostile.py PATH-TO-dorvel-server [case ...]
"""
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PAGE = b"p" * 1024


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(server, folder, nofile=None, env_extra=None):
    port = free_port()
    with open(os.path.join(folder, "HttpPort.txt"), "w") as f:
        f.write(f"{port}\r\n")
    with open(os.path.join(folder, "a.htm"), "wb") as f:
        f.write(PAGE)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.update(env_extra or {})

    def limit():
        if nofile:
            resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))

    process = subprocess.Popen([server], cwd=folder, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, preexec_fn=limit)
    log = os.path.join(folder, "VOZAZAVED.TXT")
    for _ in range(300):
        if os.path.exists(log) and os.path.getsize(log) > 0:
            break
        time.sleep(0.05)
    time.sleep(1)
    return process, port


def ask(port, request=b"GET /a.htm HTTP/1.0\r\n\r\n"):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(request)
        reply = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                return reply
            reply += piece


def plain_file_wait(port, limit=120):
    start = time.monotonic()
    busy = 0
    while time.monotonic() - start < limit:
        reply = ask(port)
        if reply.startswith(b"HTTP/1.0 200 OK") and reply.endswith(PAGE):
            return time.monotonic() - start, busy
        busy += 1
        time.sleep(0.05)
    return None, busy


def stop(process):
    start = time.monotonic()
    process.terminate()
    try:
        process.wait(60)
        print(f"  SIGTERM: ended after {time.monotonic() - start:.2f} s")
    except subprocess.TimeoutExpired:
        print("  SIGTERM: still running after 60 s; killed")
        process.kill()
        process.wait()


def connect_many(port, count):
    held = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        held.append(s)
    return held


def case_idle(server, folder):
    process, port = start(server, folder, nofile=1024)
    before = resident_kib(process.pid)
    held = connect_many(port, 1100)
    time.sleep(0.5)
    waited, busy = plain_file_wait(port)
    print(f"idle: 1,100 silent connections at nofile 1024: plain file after "
          f"{'%.3f s' % waited if waited is not None else 'never'} ({busy} busy answers); "
          f"resident {before} -> {resident_kib(process.pid)} KiB, threads {threads(process.pid)}")
    for s in held:
        s.close()
    stop(process)


def case_trickle(server, folder):
    process, port = start(server, folder)
    before = resident_kib(process.pid)
    held = connect_many(port, 1000)
    for second in range(5):
        for s in held:
            try:
                s.send(b"G")
            except OSError:
                pass
        time.sleep(1)
    waited, busy = plain_file_wait(port)
    print(f"trickle: 1,000 connections at a byte a second for 5 s: threads {threads(process.pid)}, resident "
          f"{before} -> {resident_kib(process.pid)} KiB; plain file after "
          f"{'%.3f s' % waited if waited is not None else 'never'}")
    for s in held:
        s.close()
    stop(process)


def case_bodies(server, folder):
    process, port = start(server, folder)
    before = resident_kib(process.pid)
    size = 16 << 20
    held = []
    refused = 0
    chunk = b"b" * (1 << 20)
    for _ in range(40):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(b"POST /a.htm HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % size)
        s.setblocking(False)
        sent = 0
        try:
            while sent < size - 1:
                sent += s.send(chunk[: min(len(chunk), size - 1 - sent)])
        except (BlockingIOError, OSError):
            pass
        held.append((s, sent))
    # Let the server read what it takes.
    for _ in range(50):
        for i, (s, sent) in enumerate(held):
            try:
                while sent < size - 1:
                    sent += s.send(chunk[: min(len(chunk), size - 1 - sent)])
            except (BlockingIOError, OSError):
                pass
            held[i] = (s, sent)
        time.sleep(0.1)
    for s, _ in held:
        try:
            if s.recv(100).startswith(b"HTTP/1.0 503"):
                refused += 1
        except (BlockingIOError, OSError):
            pass
    after = resident_kib(process.pid)
    print(f"bodies: 40 POSTs of 16 MiB withholding the last byte: resident {before} -> {after} KiB "
          f"(+{(after - before) // 1024} MiB), {refused} answered 503 once their bytes no longer fit the budget")
    for s, _ in held:
        s.close()
    stop(process)


def case_slowbody(server, folder):
    process, port = start(server, folder, nofile=1024)
    held = []
    for _ in range(1100):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(b"POST /a.htm HTTP/1.0\r\nContent-Length: 30000\r\n\r\nx")
        held.append(s)
    began = time.monotonic()
    waited, busy = plain_file_wait(port)
    # A connection the server let go reads its answer and the close.
    s = held[0]
    s.settimeout(120)
    try:
        while s.recv(65536):
            pass
        freed = time.monotonic() - began
    except OSError:
        freed = None
    print(f"slowbody: 1,100 bodies of a byte at nofile 1024: plain file after "
          f"{'%.3f s' % waited if waited is not None else 'never'} ({busy} busy answers); first held "
          f"body let go after {'%.1f s' % freed if freed is not None else 'never'}")
    for s in held:
        s.close()
    stop(process)


def case_announce(server, folder):
    process, port = start(server, folder)
    held = []
    for _ in range(8):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(b"POST /a.htm HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % (16 << 20))
        held.append(s)
    time.sleep(0.5)
    size = 1 << 20
    reply = ask(port, b"POST /a.htm HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % size + b"u" * size)
    status = reply.split(b"\r\n", 1)[0].decode()
    print(f"announce: 8 bodies of 16 MiB announced, none sent; an upload of 1 MiB beside them: {status}")
    for s in held:
        s.close()
    stop(process)


CASES = {"idle": case_idle, "trickle": case_trickle, "bodies": case_bodies, "slowbody": case_slowbody,
         "announce": case_announce}


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    server = os.path.abspath(sys.argv[1])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for name in sys.argv[2:] or list(CASES):
        folder = tempfile.mkdtemp()
        try:
            CASES[name](server, folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
