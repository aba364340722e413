#!/usr/bin/env python3
"""A server's processes: the one started and all its descendants (nginx's
workers, CGI programs).

Usage: proctree.py pids PID   the processes, as a comma list (for perf -p)
       proctree.py cpu PID    user + system clock ticks of all their
                              threads, ended threads and reaped children
                              included
"""
import os
import sys


def stats():
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                text = f.read()
        except OSError:
            continue  # ended while we looked
        # The command name may hold blanks and parentheses: split after it.
        found[int(name)] = text[text.rindex(")") + 2:].split()
    return found


def main():
    what, root = sys.argv[1], int(sys.argv[2])
    found = stats()
    children = {}
    for pid, fields in found.items():
        children.setdefault(int(fields[1]), []).append(pid)
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in found:
            tree.append(pid)
            todo += children.get(pid, [])
    if what == "pids":
        print(",".join(map(str, tree)))
    else:
        # utime, stime, cutime, cstime: fields 14-17 of stat. A process's own
        # times include its ended threads; cutime/cstime its reaped children.
        print(sum(sum(int(x) for x in found[p][11:15]) for p in tree))


main()
