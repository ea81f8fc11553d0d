#!/usr/bin/env bash
# The project's benchmark: the client under Wine against its baseline program,
# and the exam server under load on 127.0.0.1. Prints the table and writes it
# to build/bench/results.json (and results.md). See bench/README.md.
#
#   bench.sh [--quick] [--check] [--only client|server]
#     --quick         few repetitions, short idle periods (about a minute)
#     --check         exit 1 when a figure is missing or a measuring step failed;
#                     how fast anything was never fails it
#     --only client   the client's part alone: no server build, no server runs,
#                     and the table without the server's rows
#     --only server   the exam server's part alone, likewise
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

quick=0
check=0
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --check) check=1 ;;
    --only) case "${2-}" in client|server) only=$2 ;; *) echo "bench: --only takes client or server" >&2; exit 2 ;; esac; shift ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

if [ "$quick" = 1 ]; then
  mode=quick startup_pairs=8 runs=3 idle_runs=1 idle_seconds=2 server_seconds=1 server_reps=1 board_runs=4 board_rounds=3 room_runs=4 room_rounds=3
  client_timeout=600 server_timeout=300
else
  mode=full startup_pairs=60 runs=15 idle_runs=3 idle_seconds=10 server_seconds=5 server_reps=5 board_runs=6 board_rounds=5 room_runs=4 room_rounds=5
  client_timeout=1800 server_timeout=900
fi

for tool in cmake ninja python3 x86_64-w64-mingw32-objdump Xvfb /usr/lib/wine/wine64; do
  command -v "$tool" >/dev/null || { echo "bench: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done

win=build/bench-win64
linux=build/bench-linux
out=build/bench
session=$root/$win/wine
mkdir -p "$out"

echo "== building ($win, $linux)"
# The client is measured as its 64-bit build on every host: where 32-bit
# programs run only through emulation, a 32-bit process's times would be the
# emulator's and say nothing about Windows. The shipped form of the client:
# the release switches strip it.
if [ "$only" != server ]; then
echo "bench: the client is measured as its 64-bit build (x86_64), the same sources as the shipped 32-bit one"
cmake --preset windows-x86_64 -B "$win" -DBUILD_TESTING=OFF -DEXAM_RELEASE_BUILD=ON >"$out/configure-win64.log" 2>&1 ||
  { cat "$out/configure-win64.log" >&2; exit 1; }
cmake --build "$win" -j 2 --target ExamClient bench-baseline bench-baseline-calls bench-client >"$out/build-win64.log" 2>&1 ||
  { tail -n 40 "$out/build-win64.log" >&2; exit 1; }
fi
if [ "$only" != client ]; then
  cmake --preset linux -B "$linux" -DEXAM_SERVER_TESTS=OFF -DEXAM_SERVER_FUZZ=OFF >"$out/configure-linux.log" 2>&1 ||
    { cat "$out/configure-linux.log" >&2; exit 1; }
  cmake --build "$linux" -j 2 --target exam-server bench-loadgen bench-board >"$out/build-linux.log" 2>&1 ||
    { tail -n 40 "$out/build-linux.log" >&2; exit 1; }
fi

# The full form also measures the exam server as it was before a change that
# may cost it speed (EXAM_BENCH_SERVER_BEFORE, a commit: now the one before
# the audit log's typed columns and chain), built from a worktree of that
# commit, beside this build in every rep. The quick form skips it.
before_args=()
before_rev=${EXAM_BENCH_SERVER_BEFORE:-70a631e}
if [ "$quick" = 0 ] && [ "$only" != client ]; then
  before_src=$root/build/bench-before-src
  before_build=build/bench-before
  wanted=$(git rev-parse --verify "$before_rev^{commit}")
  if [ "$(git -C "$before_src" rev-parse HEAD 2>/dev/null)" != "$wanted" ]; then
    rm -rf "$before_src"
    git worktree prune
    git worktree add --detach "$before_src" "$wanted" >"$out/worktree-before.log" 2>&1 ||
      { cat "$out/worktree-before.log" >&2; exit 1; }
  fi
  echo "bench: the exam server before, from $before_rev, in $before_build"
  cmake --preset linux -S "$before_src" -B "$before_build" -DEXAM_SERVER_TESTS=OFF -DEXAM_SERVER_FUZZ=OFF \
    >"$out/configure-before.log" 2>&1 || { cat "$out/configure-before.log" >&2; exit 1; }
  cmake --build "$before_build" -j 2 --target exam-server >"$out/build-before.log" 2>&1 ||
    { tail -n 40 "$out/build-before.log" >&2; exit 1; }
  before_args=(--server-before "$before_build/server/exam-server")
fi

winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$SECONDS
status=0

if [ "$only" != server ]; then  # the client's part
echo "== client under Wine ($mode: $startup_pairs start-ups of each program, $runs timing runs, $idle_runs idle runs of ${idle_seconds} s per state)"
"$root/scripts/wine-session.sh" start "$session" >"$out/wine-session.log" 2>&1 ||
  { cat "$out/wine-session.log" >&2; exit 1; }
trap '"$root/scripts/wine-session.sh" stop "$session" >/dev/null 2>&1 || true' EXIT
timeout --kill-after=10 "$client_timeout" "$root/scripts/wine-run.sh" "$session" "$win/bench/bench-client.exe" \
  --client "$(winpath "$root/$win/ExamClient.exe")" \
  --baseline "$(winpath "$root/$win/bench/bench-baseline.exe")" \
  --baseline-calls "$(winpath "$root/$win/bench/bench-baseline-calls.exe")" \
  --startup-pairs "$startup_pairs" --runs "$runs" --idle-runs "$idle_runs" --idle-seconds "$idle_seconds" \
  >"$out/client-raw.jsonl" || status=1
"$root/scripts/wine-session.sh" stop "$session" >/dev/null 2>&1 || true
trap - EXIT
fi

if [ "$only" != client ]; then  # the server's part, up to the results
echo "== exam server ($server_reps reps of ${server_seconds} s per load)"
timeout --kill-after=10 "$server_timeout" "$linux/bench/bench-loadgen" \
  --server "$linux/server/exam-server" --work "$out/server-work" \
  --seconds "$server_seconds" --reps "$server_reps" --rate 10000 --idle 10000 "${before_args[@]}" \
  >"$out/server-raw.jsonl" || status=1
echo "== the board: 1,000 logins with 10 push-channel readers against the board off ($board_runs alternating runs each)"
timeout --kill-after=10 "$server_timeout" "$linux/bench/bench-board" \
  --server "$linux/server/exam-server" --work "$out/server-work" --runs "$board_runs" --rounds "$board_rounds" \
  >>"$out/server-raw.jsonl" || status=1
echo "== the rooms: 2,000 workstations in 40 rooms of 50, a reader per room, against the board off ($room_runs alternating runs each)"
timeout --kill-after=10 "$server_timeout" "$linux/bench/bench-board" \
  --server "$linux/server/exam-server" --work "$out/server-work" --rooms 40 --runs "$room_runs" --rounds "$room_rounds" \
  >>"$out/server-raw.jsonl" || status=1
fi

echo "== results ($((SECONDS - started)) s of measuring)"
report=(python3 bench/report.py
  --client-raw "$out/client-raw.jsonl" --server-raw "$out/server-raw.jsonl"
  --client-exe "$win/ExamClient.exe" --baseline-exe "$win/bench/bench-baseline.exe"
  --objdump x86_64-w64-mingw32-objdump --tick-ms "$(awk -v t="$(getconf CLK_TCK)" 'BEGIN { print 1000 / t }')"
  --mode "$mode" --wine "$(/usr/lib/wine/wine64 --version)" --load-before "$load_before"
  --out "$out/results.json" ${only:+--only "$only"})
if [ "$check" = 1 ]; then
  "${report[@]}" --check || exit 1
  [ "$status" = 0 ] || { echo "bench: a measuring program failed" >&2; exit 1; }
else
  "${report[@]}"
fi
