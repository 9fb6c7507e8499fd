#!/usr/bin/env bash
# Two signed-in copies of the program on two Xvfb displays and the fake product server
# on loopback:
#  1. copy on A -> text on B's clipboard (both idle under 180 s, so B asks every 2 s):
#     median and maximum over N copies, from the copy's start until xclip reads the
#     text on B's display;
#  2. A idle for IDLE seconds (60 by default; a shortened stand-in for 10 minutes) with
#     200 clips of 64 KB: bytes A's process wrote to storage, whether the state file was
#     touched, and A's whole CPU time (every thread) per 2 s sync cycle.
#   bench/sync_copy_bench.sh <build-dir> [copies] [idle seconds]
#   (the loopback build is <build-dir>-loopback unless QB_LOOPBACK_BUILD says otherwise)
# The fake server takes 127.0.0.1:47180: run under flock /tmp/qb-loopback.lock.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
copies=${2:-20}
idle=${3:-60}
bin=$build/Quillboard
here=$(cd "$(dirname "$0")" && pwd)
export QB_LOOPBACK_BUILD=${QB_LOOPBACK_BUILD:-$build-loopback}
if [ ! -x "$QB_LOOPBACK_BUILD/Quillboard" ]; then
  "$here/../scripts/build-loopback" "$QB_LOOPBACK_BUILD" || exit 1
fi

. "$here/../tests/e2e/session.sh"
. "$here/../tests/e2e/sync_session.sh"

start_session
sync_pair_start || exit 1
wait_until 30 sync_asked_more tok-e2e-b "GET /v1/clips" 0 || { echo "sync bench: B never asked"; exit 1; }

now_ms() { echo $(($(date +%s%N) / 1000000)); }
samples=()
for i in $(seq "$copies"); do
  text="sync bench $i $RANDOM"
  start=$(now_ms)
  start_bg "$work/own-$i.log" "$work/helpers" own "$text"
  if ! wait_until 20 sync_clipboard_is "$display_b" "$text"; then
    echo "sync bench: copy $i never reached B"
    exit 1
  fi
  samples+=($(($(now_ms) - start)))
  # The next copy starts at another point of B's 2 s cycle.
  sleep "0.$((RANDOM % 10))"
done
printf '%s\n' "${samples[@]}" | sort -n | awk -v n="$copies" '{v[NR] = $1} END {
  m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
  printf "copy on A -> text on B'"'"'s clipboard, %d copies: median %d ms, max %d ms (goal: median <= 2500 ms)%s\n",
    n, m, v[NR], m <= 2500 ? "" : "  OVER GOAL" }'

# ---- 2. idle with a full board
python3 - "$sync_port" "$sync_email" <<'PY'
import json, sys, urllib.request
port, email = sys.argv[1], sys.argv[2]
for i in range(200):
    line = "line %d of a long copied text, caf\u00e9 \"quoted\"\n" % i
    text = (line * (65535 // len(line) + 1))[:65535]
    body = json.dumps({"email": email, "clip": {"clientId": "big-%d" % i, "text": text}})
    urllib.request.urlopen(urllib.request.Request(
        "http://127.0.0.1:%s/control/clip" % port, body.encode(), {"Content-Type": "application/json"}))
PY
full() { sync_state_is "$state_a" "sum(len(c['text']) >= 65000 for c in s['clips']) == 200"; }
wait_until 60 full || { echo "sync bench: A never took the 200 clips"; exit 1; }
sleep 5  # the download's save and B's own pass settle
io() { awk '/^write_bytes/ {print $2}' "/proc/$pid_a/io"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid_a/stat"; }
file_id() { stat -c '%i %Y %s' "$state_a"; }
asked=$(sync_requests_from tok-e2e-a "GET /v1/clips")
w0=$(io); c0=$(cpu_ticks); f0=$(file_id)
sleep "$idle"
w1=$(io); c1=$(cpu_ticks); f1=$(file_id)
passes=$(($(sync_requests_from tok-e2e-a "GET /v1/clips") - asked))
hz=$(getconf CLK_TCK)
awk -v w=$((w1 - w0)) -v t=$((c1 - c0)) -v hz="$hz" -v p="$passes" -v s="$idle" \
  -v same="$([ "$f0" = "$f1" ] && echo untouched || echo REWRITTEN)" 'BEGIN {
  printf "idle %d s, 200 clips of 64 KB, %d passes: A wrote %d bytes (goal 0)%s, state file %s; A'"'"'s CPU %.2f ms per pass (all threads, %.0f ms in all)\n",
    s, p, w, w == 0 ? "" : "  OVER GOAL", same, p ? t * 1000 / hz / p : 0, t * 1000 / hz }'

kill "$pid_a" "$pid_b" "$server_pid" 2>/dev/null
