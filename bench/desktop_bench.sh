#!/usr/bin/env bash
# Whole-program measurements of the desktop program beside CopyQ (Debian), in one run:
#  1. the peer harness (../shared/tools/peerbench beside the checkout, or $PB_HARNESS): start -> ready, copy -> clip,
#     500 quick copies, memory (PSS of every process) idle and with 200 clips of 64 KB,
#     idle CPU over 60 s, disk;
#  2. the board from outside, timed to the millisecond under Xvfb with openbox:
#     shortcut pressed -> board mapped and focused, Enter -> text arrived in the target
#     window; beside it CopyQ's "copyq show" -> its window active.
#   bench/desktop_bench.sh <build-dir> [repeats] [harness runs]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
repeats=${2:-15}
runs=${3:-3}
bin=$build/Quillboard
here=$(cd "$(dirname "$0")" && pwd)
# The harness sits beside the checkout (../shared/tools/peerbench); PB_HARNESS names another.
harness=${PB_HARNESS:-$here/../../shared/tools/peerbench}
harness=$(cd "$harness" 2>/dev/null && pwd) ||
  { echo "desktop_bench: no peer harness beside the checkout (set PB_HARNESS)"; exit 1; }
export PB_HARNESS=$harness
[ -x "$bin" ] || { echo "desktop_bench: $bin is not built"; exit 1; }
if ! command -v copyq >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends copyq >/dev/null
fi

. "$here/../tests/e2e/session.sh"

stats() {  # min median max of the numbers on stdin
  sort -n | awk '{v[NR] = $1} END {
    if (NR == 0) { print "no samples"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "min %.1f  median %.1f  max %.1f ms  (n=%d)\n", v[1], m, v[NR], NR }'
}

# ---- 1. the peer harness -----------------------------------------------------------
if [ "$runs" -gt 0 ]; then
  echo "== peer harness: CopyQ and Quillboard, $runs runs each"
  mkdir -p "$HOME/.cache/peerbench"
  cc -O2 -o "$HOME/.cache/peerbench/selown" "$harness/helpers/selown.c" -lX11 2>/dev/null || exit 1
  export PB_SELOWN=$HOME/.cache/peerbench/selown
  # Clips above 65,535 bytes are refused by design, so the "64 KB" history uses 65,000-byte copies.
  args=(--runs "$runs" --idle-secs 60 --fill-size 65000 --ready-timeout 180)
  # CopyQ's first start on a fresh display now and then never gets ready here: try again.
  for _ in 1 2 3; do
    python3 "$harness/pbench.py" "$harness/targets/copyq.sh" "${args[@]}" --out "$work/pb/copyq" \
      >"$work/pb-copyq.log" 2>&1 && break
  done
  QB_BIN=$bin python3 "$harness/pbench.py" "$here/quillboard-target.sh" "${args[@]}" \
    --out "$work/pb/quillboard" >"$work/pb-quillboard.log" 2>&1 || tail -5 "$work/pb-quillboard.log"
  python3 "$harness/report.py" "$work/pb/copyq/results.json" "$work/pb/quillboard/results.json"
fi

# ---- 2. the board, timed from outside -------------------------------------------------
echo "== board timings ($repeats repeats)"
gcc -O2 -o "$work/xmeasure" "$here/xmeasure.c" -lX11 -lXtst || exit 1
start_session
target_empty() { [ ! -s "$work/target.txt" ]; }

focus_target
start_bg "$work/qb.log" "$bin"
qb_pid=$last_pid
wait_until 30 board_active || { echo "desktop_bench: the board did not appear"; exit 1; }
board=$(board_id)
wait_until 20 tutorial_ended
board_hidden || xdotool key Escape
wait_until 5 board_hidden
xdotool mousemove 5 795
start_bg "$work/own.log" "$work/helpers" own "bench paste"
wait_until 5 grep -q '"bench paste"' "$state"
# The clipboard tab selects its newest clip once its list has been drawn.
focus_target && xdotool key ctrl+shift+z && sleep 0.5 && xdotool key Tab && sleep 0.3 &&
  xdotool key Escape && wait_until 5 board_hidden

: >"$work/show.txt"
: >"$work/paste.txt"
for _ in $(seq "$repeats"); do
  focus_target
  "$work/xmeasure" key-window ctrl+shift+z "$board" >>"$work/show.txt"
  sleep 0.5  # the page resets its view on "opened"
  xdotool key Tab
  sleep 0.2
  "$work/xmeasure" key-file Return "$work/target.txt" "bench paste" >>"$work/paste.txt"
  wait_until 5 board_hidden
  focus_target && xdotool key ctrl+a BackSpace && wait_until 5 target_empty
done
kill "$qb_pid"
wait "$qb_pid" 2>/dev/null
printf 'Quillboard  shortcut -> board mapped and focused: '
stats <"$work/show.txt"
printf 'Quillboard  Enter -> text in the target window:   '
stats <"$work/paste.txt"

start_bg "$work/copyq.log" copyq
wait_until 20 copyq count
: >"$work/copyq-show.txt"
for _ in $(seq "$repeats"); do
  focus_target
  t0=$(date +%s%N)
  copyq show >/dev/null 2>&1 &
  shower=$!
  "$work/xmeasure" wait-name CopyQ "$t0" >>"$work/copyq-show.txt"
  wait "$shower"
  copyq hide >/dev/null 2>&1
done
copyq exit >/dev/null 2>&1
printf 'CopyQ       "copyq show" -> its window active:     '
stats <"$work/copyq-show.txt"
