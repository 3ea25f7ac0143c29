#!/usr/bin/env python3
"""The libraries are layers: the kit stands alone, the archive builds on the
kit, the game on both. Reads every #include "folder/..." of the sources and
fails when a folder includes one that it may not, or when the folders'
includes run in a circle.

Usage: layers.py SOURCE_DIR [--print]
"""
import os
import re
import sys

# What each library folder may include besides itself.
ALLOWED = {
    "kit": set(),
    "archive": {"kit"},
    "game": {"kit", "archive"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z_]+)/')


def edges(root):
    found = {}
    for folder in sorted(os.listdir(root)):
        top = os.path.join(root, folder)
        if folder.startswith(".") or folder.startswith("build") or not os.path.isdir(top):
            continue
        for directory, _, names in os.walk(top):
            for name in names:
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for line in source:
                        match = INCLUDE.match(line)
                        if match and match.group(1) != folder:
                            found.setdefault((folder, match.group(1)), os.path.relpath(path, root))
    return found


def cycle(graph):
    """A circle of folders as a list, or None."""
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for target in sorted(graph.get(node, ())):
            if state.get(target) == "open":
                return trail[trail.index(target):] + [target]
            if target not in state:
                found = visit(target, trail + [target])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    found = edges(sys.argv[1])
    graph = {}
    for source, target in found:
        graph.setdefault(source, set()).add(target)
    if "--print" in sys.argv[2:]:
        for (source, target), example in sorted(found.items()):
            print(f"{source} -> {target}  (e.g. {example})")
    failures = [
        f"{source} includes {target} ({example})"
        for (source, target), example in sorted(found.items())
        if source in ALLOWED and target not in ALLOWED[source]
    ]
    circle = cycle(graph)
    if circle:
        failures.append("includes run in a circle: " + " -> ".join(circle))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
