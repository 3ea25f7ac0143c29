#!/usr/bin/env bash
# Regenerates every asset file, the icon and the preview pictures.
# Deterministic: fixed seeds, so a rerun gives byte-identical files.
# Needs: tools/setup.sh --assets (Debian's python3-pil, python3-numpy,
# python3-fonttools, lame, fonts).
set -euo pipefail
cd "$(dirname "$0")"
# Debian's Python has PIL and numpy; a python3 earlier on PATH may not.
py=/usr/bin/python3
[[ -x $py ]] || py=python3
"$py" sprites.py
"$py" screens.py
"$py" sounds.py
"$py" font.py
if [[ -f previews.py ]]; then "$py" previews.py; fi
"$py" check.py
