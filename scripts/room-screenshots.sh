#!/usr/bin/env bash
# Regenerates the room pictures in the documentation: docs/room-plan.png and
# docs/room-plan-1920.png, a room's plan with present, absent, wrong-seat and
# workstation-down seats on a 1366x768 laptop and a 1920x1080 screen, and
# docs/room-record.png, the first page of its printed record. Builds the exam
# server (linux preset) and runs the rooms' browser test with the sample
# roster and plan, which plays the workstations from the plan's loopback
# addresses and prints the record through headless Chromium. The demo saves
# the same pictures in its own folder.
#
#   scripts/room-screenshots.sh [BUILD_DIR [OUT_DIR]]      default: build/linux, docs
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build/linux}")
out=$(realpath -m "${2:-$root/docs}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" --preset linux >/dev/null
fi
cmake --build "$build" --target exam-server
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$root"
/usr/bin/python3 server/tests/board/RoomBrowserTest.py --server "$build/server/exam-server" \
  --roster server/samples/roster-rooms.csv --rooms server/samples/rooms.csv --work "$work/run" --screenshots "$work"
mkdir -p "$out"
cp "$work/room-plan.png" "$out/room-plan.png"
cp "$work/room-plan-1920.png" "$out/room-plan-1920.png"
pdftoppm -png -r 70 -singlefile -f 1 -l 1 "$work/room-record.pdf" "$out/room-record"
echo "wrote $out/room-plan.png, $out/room-plan-1920.png and $out/room-record.png"
