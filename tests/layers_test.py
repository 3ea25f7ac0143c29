#!/usr/bin/env python3
"""layers.py against small kits made for the purpose: a clean one passes,
and each fault it is there to catch fails it with its own line.

Usage: layers_test.py LAYERS_PY
"""
import os
import subprocess
import sys
import tempfile

# A kit of one file per level: the base, a backend, a module, the API.
CLEAN = {
    "base.h": "#pragma once\nint KitFail(const char* why);\n",
    "last_error.cpp": '#include "kit/base.h"\n\nint KitFail(const char* why)\n{\n    return -1;\n}\n',
    "backend.h": "#pragma once\nint OpenThing();\n",
    "backend_null.cpp": ('#include "kit/backend.h"\n#include "kit/base.h"\n\n'
                         'int OpenThing()\n{\n    return KitFail("none");  // not KitVideo()\n}\n'),
    "kit_internal.h": '#pragma once\n#include "kit/base.h"\nint KitVideo();\n',
    "video.cpp": '#include "kit/kit_internal.h"\n\nint KitVideo()\n{\n    return 0;\n}\n',
    "draw.cpp": ('#include "kit/backend.h"\n#include "kit/kit_internal.h"\n\n'
                 'int DrawThing()\n{\n    return KitVideo() + OpenThing();\n}\n'),
    "window.cpp": '#include "kit/kit_internal.h"\n\nint InitKit()\n{\n    return KitVideo();\n}\n',
}

CASES = [
    ("a clean kit", {}, None),
    ("a backend calls a module back",
     {"backend_null.cpp": CLEAN["backend_null.cpp"].replace(
         '#include "kit/base.h"', '#include "kit/base.h"\nint KitVideo();').replace(
         'return KitFail("none");', "return KitVideo();")},
     "kit/backend_null.cpp (backends) reaches up to kit/video.cpp (modules): calls KitVideo"),
    ("a backend includes the modules' header",
     {"backend_null.cpp": '#include "kit/kit_internal.h"\n' + CLEAN["backend_null.cpp"]},
     "kit/backend_null.cpp (backends) reaches up to kit/kit_internal.h (modules): includes it"),
    ("the base calls the API",
     {"last_error.cpp": CLEAN["last_error.cpp"].replace("return -1;", "return InitKit();") + "int InitKit();\n"},
     "kit/last_error.cpp (base) reaches up to kit/window.cpp (kit API): calls InitKit"),
    ("modules call each other in a circle",
     {"video.cpp": CLEAN["video.cpp"].replace("return 0;", "return DrawThing();").replace(
         '#include "kit/kit_internal.h"', '#include "kit/kit_internal.h"\nint DrawThing();')},
     "the kit's files run in a circle: draw.cpp -> video.cpp -> draw.cpp"),
    ("a file with no level", {"stray.cpp": "int Stray()\n{\n    return 0;\n}\n"},
     "kit/stray.cpp has no level in layers.py"),
]


def run(layers, files):
    with tempfile.TemporaryDirectory() as root:
        os.mkdir(os.path.join(root, "kit"))
        for name, text in files.items():
            with open(os.path.join(root, "kit", name), "w", encoding="utf-8") as out:
                out.write(text)
        result = subprocess.run([sys.executable, layers, root], capture_output=True, text=True)
        return result.returncode, result.stdout


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip())
        return 2
    failed = 0
    for name, change, expected in CASES:
        code, output = run(sys.argv[1], {**CLEAN, **change})
        if expected is None:
            ok = code == 0 and output == ""
        else:
            ok = code == 1 and expected in output.splitlines()
        if not ok:
            failed += 1
            print(f"{name}: exit {code}, wanted {expected or 'a pass'}; it printed:\n{output}")
    print(f"{len(CASES) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
