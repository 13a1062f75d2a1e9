#!/usr/bin/env bash
# The preview grid of a large card in the real window (under Xvfb, driven by WebKitWebDriver):
# time until every tile is there, frames while scrolling from the first tile to the last
# with thumbnails loading, and the resident memory of the window's processes at the end.
#
# usage: bench/grid_window_bench.sh [GROUPS] [BUILD_DIR]
#   GROUPS     photos on the card, one tile each (default 5000)
#   BUILD_DIR  a build made with PICTAVOR_AUTOMATION=ON (default build/release)
# Needs ffmpeg, exiftool, xvfb-run, WebKitWebDriver and node (scripts/setup installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
groups=${1:-5000}
build=$(realpath "${2:-build/release}")
[ -x "$build/pictavor" ] || { echo "grid_window_bench: no program at $build/pictavor" >&2; exit 2; }
grep -q '^PICTAVOR_AUTOMATION:BOOL=ON$' "$build/CMakeCache.txt" ||
  { echo "grid_window_bench: $build was not configured with -DPICTAVOR_AUTOMATION=ON" >&2; exit 2; }
export PICTAVOR_BINARY="$build/pictavor" PICTAVOR_SCREENSHOTS="$build/bench-screenshots" GRID_GROUPS="$groups"
mkdir -p "$PICTAVOR_SCREENSHOTS"
setsid xvfb-run -a -s "-screen 0 1280x1024x24" node bench/grid_window.mjs &
group=$!
trap 'kill -KILL -- -"$group" 2>/dev/null || true' EXIT
wait "$group"
