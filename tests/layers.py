#!/usr/bin/env python3
"""The libraries are layers: the kit stands alone, the archive builds on the
kit, the game on both. Reads every #include "folder/..." of the sources and
fails when a folder includes one that it may not, or when the folders'
includes run in a circle.

Inside the kit the files are layers too (LEVELS below): the base, the
backends on it, the modules on both, and the kit's start and frame on top.
The kit's file graph is drawn from its includes and its calls: a file that
uses a function which another kit file defines, and which a header it
includes (or the file itself) declares, depends on that file. The check
fails on an arrow from a file to a file or header of a higher level (a
backend reaching a module, say), on a circle of files, and on a kit file
that has no level yet.

Usage: layers.py SOURCE_DIR [--print]
"""
import fnmatch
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

# The kit's levels, lowest first, and the files of each (shell patterns).
LEVELS = [
    # Under everything: errors, the log, memory and the heap, the program's
    # identity, the clock, the host system's calls, names, the decoders of
    # the pictures and the font compiled into the program.
    ("base", ["base.h", "last_error.*", "log.cpp", "memory.cpp", "heap_*.cpp", "identity.cpp", "wait_*.cpp",
              "host.h", "file_posix.cpp", "file_windows.cpp", "program_*.cpp", "arguments_*.cpp",
              "code_page.h", "code_page_*.cpp", "system_windows.h", "utf16_windows.*", "name_match.cpp",
              "png_decode.cpp", "font.cpp"]),
    # The platform's records and the pieces they are made of: leaves that
    # the modules call and that call none of them back.
    ("backends", ["backend.h", "backend_parts.h", "backend_*.cpp", "sdl_common.cpp", "renderer_choice.cpp",
                  "pacing.cpp", "message_box_*.cpp", "single_instance_*.cpp", "window_loss_*.cpp",
                  "window_icons_*.cpp"]),
    # What the game's calls are made of: drawing, text, input, sound, files,
    # the backend choice and the state they share.
    ("modules", ["kit_internal.h", "turn.h", "video.cpp", "platform.cpp", "draw.cpp", "turn.cpp",
                 "image_load.cpp", "text.cpp", "input.cpp", "sound.cpp", "file.cpp", "data_folder.cpp",
                 "player_files_*.cpp", "random.cpp"]),
    # The kit's start, end and frame, which drive every module.
    ("kit API", ["window.cpp"]),
]
# The kit's face: every level may include them for their types and
# constants; a call through them is an arrow like any other call.
FACE = {"kit.h", "kit_test_hooks.h"}

KIT_INCLUDE = re.compile(r'^\s*#\s*include\s+"kit/([\w.]+)"', re.M)
# Comments, and the insides of string and character literals.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
# A function defined with external linkage: its name, its parameters, and
# the brace on the line after them, as the kit's formatting puts it.
DEFINITION = re.compile(
    r'^(?!static\b|return\b|else\b|using\b|typedef\b|#)[A-Za-z_][\w:<>*&, ]*?[\s*&](\w+)\s*\([^;{}]*\)\s*(?:const\s*)?\n\{',
    re.M)
WORD = re.compile(r'\b[A-Za-z_]\w*\b')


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
    """A circle of nodes as a list, or None."""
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


def level_of(name):
    for rank, (_, patterns) in enumerate(LEVELS):
        if any(fnmatch.fnmatch(name, pattern) for pattern in patterns):
            return rank
    return None


def kit_graph(kit):
    """The kit's arrows {(file, target): why}, and the kit's files."""
    files = sorted(name for name in os.listdir(kit) if name.endswith((".cpp", ".h")))
    code, includes = {}, {}
    for name in files:
        with open(os.path.join(kit, name), encoding="utf-8", errors="replace") as source:
            text = source.read()
        includes[name] = [header for header in KIT_INCLUDE.findall(text) if header in files]
        code[name] = NOISE.sub(" ", text)
    defined = {}  # function name -> the files that define it
    for name in files:
        if name.endswith(".cpp"):
            for match in DEFINITION.finditer(code[name]):
                defined.setdefault(match.group(1), set()).add(name)

    def visible(name, seen):
        """The words of the file and of every header it includes."""
        if name in seen:
            return set()
        seen.add(name)
        words = set(WORD.findall(code[name]))
        for header in includes[name]:
            words |= visible(header, seen)
        return words

    arrows = {}
    for name in files:
        for header in includes[name]:
            arrows[(name, header)] = "includes it"
        if not name.endswith(".cpp"):
            continue
        declared = visible(name, set())
        for word in sorted(set(WORD.findall(code[name])) & declared):
            for target in sorted(defined.get(word, ())):
                if name not in defined[word]:
                    arrows.setdefault((name, target), f"calls {word}")
    return arrows, files


def kit_failures(kit, show):
    arrows, files = kit_graph(kit)
    failures = [f"kit/{name} has no level in layers.py" for name in files
                if name not in FACE and level_of(name) is None]
    graph = {}
    for (source, target), why in sorted(arrows.items()):
        graph.setdefault(source, set()).add(target)
        if show:
            print(f"kit/{source} -> kit/{target}  ({why})")
        if source in FACE or target in FACE:
            continue
        low, high = level_of(source), level_of(target)
        if low is not None and high is not None and high > low:
            failures.append(f"kit/{source} ({LEVELS[low][0]}) reaches up to kit/{target} ({LEVELS[high][0]}): {why}")
    circle = cycle(graph)
    if circle:
        failures.append("the kit's files run in a circle: " + " -> ".join(circle))
    return failures


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    show = "--print" in sys.argv[2:]
    found = edges(sys.argv[1])
    graph = {}
    for source, target in found:
        graph.setdefault(source, set()).add(target)
    if show:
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
    kit = os.path.join(sys.argv[1], "kit")
    if os.path.isdir(kit):
        failures += kit_failures(kit, show)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
