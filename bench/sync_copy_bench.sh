#!/usr/bin/env bash
# Copy on A -> text on B's clipboard, for two signed-in copies of the program on two
# Xvfb displays and the fake product server on loopback (both idle under 180 s, so B
# asks every 2 s): median and maximum over N copies, timed from the copy's start to
# the moment xclip reads the text on B's display.
#   bench/sync_copy_bench.sh <build-dir> [copies]     (the loopback build is <build-dir>-loopback)
# The fake server takes 127.0.0.1:47180: run under flock /tmp/qb-loopback.lock.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
copies=${2:-20}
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
kill "$pid_a" "$pid_b" "$server_pid" 2>/dev/null
