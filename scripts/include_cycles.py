#!/usr/bin/env python3
"""Finds include circles in src/: within each folder, a file's header and
source taken as one unit (foo.h + foo.cc), an edge from a unit to every unit
of the same folder it includes. Prints each circle and exits 1 when there is
one; tests (*_test.cc) are left out, as nothing includes them."""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def units(src):
    graph = {}
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".cc")) or name.endswith("_test.cc"):
                continue
            rel = os.path.relpath(os.path.join(folder, name), src)
            unit = os.path.splitext(rel)[0]
            edges = graph.setdefault(unit, set())
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = os.path.splitext(m.group(1))[0]
                    if target != unit and os.path.dirname(target) == os.path.dirname(unit):
                        edges.add(target)
    return graph


def circles(graph):
    found, state, path = [], {}, []

    def visit(u):
        state[u] = 1
        path.append(u)
        for v in sorted(graph.get(u, ())):
            if state.get(v) == 1:
                found.append(path[path.index(v):] + [v])
            elif v in graph and state.get(v) is None:
                visit(v)
        path.pop()
        state[u] = 2

    for u in sorted(graph):
        if state.get(u) is None:
            visit(u)
    return found


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src")
    found = circles(units(src))
    for c in found:
        print("include circle: " + " -> ".join(c))
    print(f"{len(found)} include circles in {os.path.normpath(src)}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
