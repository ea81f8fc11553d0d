#!/usr/bin/env bash
# Regenerates the board's screenshots in the documentation, docs/board.png and
# docs/board-workstations.png: builds the exam server (linux preset), runs it
# with the sample roster, plays workstations from loopback addresses so that
# the board shows present, absent, throttled and disconnected rows, and
# photographs the board in headless Chromium at 1366x768.
#
#   scripts/board-screenshots.sh [BUILD_DIR]      default: build/linux
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build/linux}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" --preset linux >/dev/null
fi
cmake --build "$build" --target exam-server
# The roster's path shows on the board: a relative one keeps the pictures clean.
cd "$root"
/usr/bin/python3 scripts/board-screenshots.py --server "$build/server/exam-server" \
  --roster server/samples/roster.csv --out docs
