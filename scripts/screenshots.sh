#!/usr/bin/env bash
# Draws every window of the agent and every page of its first-run wizard on
# Qt's offscreen platform and writes them as PNG files, so that they can be
# looked at without a desktop:
#
#   bash scripts/screenshots.sh [OUTPUT_FOLDER]     (default: build/screenshots)
#
# Each window is drawn at the size and place the program gives it on a
# screen of TESSARON_SCREEN pixels (default 1920x1080), with a title bar
# above it showing its caption; the program lists each picture with the
# window's size and place and fails when something in a window is cut.
# Builds the drawing program in TESSARON_BUILD_DIR (default build/screens).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="${TESSARON_BUILD_DIR:-$here/build/screens}"
output="${1:-$here/build/screenshots}"

bash "$here/scripts/install-deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARON_TESTS=OFF -DTESSARON_BENCH=OFF
fi
cmake --build "$build" --parallel --target tessaron-screens

screen="${TESSARON_SCREEN:-1920x1080}"
if [[ ! "$screen" =~ ^([0-9]+)x([0-9]+)$ ]]; then
  echo "screenshots: TESSARON_SCREEN must be WIDTHxHEIGHT, not $screen" >&2
  exit 2
fi
mkdir -p "$output"
rm -f "$output"/*.png
config="$output/offscreen-screen.json"
printf '{"screens": [{"name": "screen", "x": 0, "y": 0, "width": %d, "height": %d, "logicalDpi": 96}]}\n' \
  "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" > "$config"
QT_QPA_PLATFORM="offscreen:configfile=$config" "$build/shell/tessaron-screens" "$output"
echo "screenshots: written to $output"
