#!/usr/bin/env bash
# Builds the brush resource generator and writes the built-in preset pages (resources/Presets) and the
# paper textures (resources/Textures/Images/Patterns), then refreshes resources/morvanta.qrc. The
# output is the same on every run; the files are committed so that a build needs neither step.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -d build/test ]; then cmake --preset test; fi
cmake --build --preset test -j 3 --target generate_brush_resources
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 build/test/src/tools/generate_brush_resources resources
scripts/update-qrc.sh
