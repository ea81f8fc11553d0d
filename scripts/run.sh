#!/usr/bin/env bash
# The demo: builds the client and the exam server, starts the server on
# 127.0.0.1:19730 with the 60-candidate sample roster, its two rooms' plan and
# its invigilators' board on 127.0.0.1:19731, plays other seats' workstations
# of 第1考场 from the plan's loopback addresses (present, wrong seat,
# workstation down, absent), points the client at the server and runs the
# client under Wine on this desktop when there is one. Without one it plays a
# candidate's journey on a private Xvfb display (a wrong ID-card number, the
# right one, 信息正确) and saves screenshots of the client and of the board at
# each step. The client's workstation, 127.0.0.1, is in no plan, so the board
# flags its candidate as at an unplanned workstation. Then it saves pictures of
# a room's plan and of its printed record (scripts/room-screenshots.sh). The
# server stops when the client is gone.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

for preset in windows-x86_64 linux; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" \
    --target $([ $preset = linux ] && echo exam-server || echo ExamClient demo_journey)
done

demo="$root/build/demo"
mkdir -p "$demo"
roster="$root/server/samples/roster-rooms.csv"
rooms="$root/server/samples/rooms.csv"
room=第1考场
port=19730

display_ok=""
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  display_ok=1
  export WINE_SESSION_DISPLAY="$DISPLAY"
else
  unset WINE_SESSION_DISPLAY
fi

server_pid=""
seats_pid=""
cleanup() {
  if [ -n "$seats_pid" ]; then
    kill "$seats_pid" 2>/dev/null || true
    wait "$seats_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ]; then
    kill -INT "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  scripts/wine-session.sh stop "$demo" || true
}
trap cleanup EXIT

scripts/wine-session.sh start "$demo"

board_port=19731
rm -f "$demo/audit.csv"  # the demo starts a fresh session
build/linux/server/exam-server --roster "$roster" --rooms "$rooms" --listen "127.0.0.1:$port" \
  --log "$demo/audit.csv" --board "127.0.0.1:$board_port" >"$demo/server.out" 2>&1 &
server_pid=$!
tail -n +1 -f "$demo/server.out" --pid "$server_pid" &
board_url="http://127.0.0.1:$board_port/"
room_url="${board_url}rooms/$(/usr/bin/python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$room")"
/usr/bin/python3 scripts/demo-seats.py --port "$port" --roster "$roster" --rooms "$rooms" --room "$room" &
seats_pid=$!

# The client looks its settings up in the Windows directory.
printf '[Server]\r\nIP=127.0.0.1\r\nPort=%s\r\n' "$port" >"$demo/prefix/drive_c/windows/config.ini"

sample=$(sed -n 2p "$roster" | tr -d '\r')
echo
echo "Try candidate number $(echo "$sample" | cut -d, -f1) with ID-card number $(echo "$sample" | cut -d, -f2)."
echo "Audit log: $demo/audit.csv"
echo "The invigilators' board: $board_url"
echo "$room's plan: $room_url"
echo

if [ -n "$display_ok" ]; then
  scripts/wine-run.sh "$demo" build/windows-x86_64/ExamClient.exe || true
else
  echo "No desktop to show the client on: playing one candidate's journey on a private display."
  shots="$demo/journey"
  rm -rf "$shots"
  mkdir -p "$shots"
  steps=(1-login 2-wrong-id 3-confirm 4-exam)
  /usr/bin/python3 scripts/demo-board.py --board "$board_url" --dir "$shots" \
    --display "$(cat "$demo/display")" "${steps[@]}" &
  photographer=$!
  EXAM_DEMO_PORT=$port EXAM_DEMO_DIR="$shots" \
    EXAM_DEMO_CANDIDATE="$(echo "$sample" | cut -d, -f1)" EXAM_DEMO_ID_CARD="$(echo "$sample" | cut -d, -f2)" \
    scripts/wine-run.sh "$demo" build/windows-x86_64/tests/e2e/demo_journey.exe || echo "demo: the journey did not finish"
  wait "$photographer" || true
  echo "Screenshots of the client and of the board at each step:"
  ls "$shots"/*.png
fi

echo "A room's plan and its printed record, from the rooms' browser test on the same samples:"
scripts/room-screenshots.sh "$root/build/linux" "$demo/rooms" || echo "demo: the room pictures were not made"

