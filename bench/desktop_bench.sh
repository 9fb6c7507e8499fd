#!/usr/bin/env bash
# Whole-program measurements of the desktop program beside CopyQ (Debian), in one run:
#  1. the peer harness (/work/shared/tools/peerbench): start -> ready, copy -> clip,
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
harness=/work/shared/tools/peerbench
[ -x "$bin" ] || { echo "desktop_bench: $bin is not built"; exit 1; }
if ! command -v copyq >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends copyq >/dev/null
fi

work=$(mktemp -d /tmp/qb-bench.XXXXXX)
pids=()
dbus_pid=""
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "$dbus_pid" ] && kill "$dbus_pid" 2>/dev/null
  sleep 0.2
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_until() {
  local until=$((SECONDS + $1))
  shift
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.05
  done
}
start_bg() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}
stats() {  # min median max of the numbers on stdin
  sort -n | awk '{v[NR] = $1} END {
    if (NR == 0) { print "no samples"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "min %.1f  median %.1f  max %.1f ms  (n=%d)\n", v[1], m, v[NR], NR }'
}

# ---- 1. the peer harness -----------------------------------------------------------
if [ "$runs" -gt 0 ]; then
  echo "== peer harness: CopyQ and Quillboard, $runs runs each"
  # Clips above 65,535 bytes are refused by design, so the "64 KB" history uses 65,000-byte copies.
  QB_BIN=$bin "$harness/bench.sh" -r "$runs" -o "$work/peerbench" copyq "$here/quillboard-target.sh" \
    -- --idle-secs 60 --fill-size 65000 --ready-timeout 180 >"$work/peerbench.log" 2>&1 ||
    { tail -20 "$work/peerbench.log"; echo "desktop_bench: the peer harness failed"; }
  [ -f "$work/peerbench/report.md" ] && cat "$work/peerbench/report.md"
fi

# ---- 2. the board, timed from outside -------------------------------------------------
echo "== board timings ($repeats repeats)"
gcc -O2 -o "$work/xmeasure" "$here/xmeasure.c" -lX11 -lXtst || exit 1
gcc -O1 -o "$work/helpers" "$here/../tests/e2e/helpers.c" $(pkg-config --cflags --libs gtk+-3.0 x11) ||
  exit 1
start_bg "$work/xvfb.log" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$work/display"
wait_until 10 test -s "$work/display" || exit 1
export DISPLAY=:$(head -1 "$work/display") NO_AT_BRIDGE=1 GTK_A11Y=none
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
cat >"$work/bus.conf" <<EOF
<busconfig><type>session</type><listen>unix:dir=$work</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1 >"$work/dbus" || exit 1
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/dbus")
dbus_pid=$(sed -n 2p "$work/dbus")
start_bg "$work/openbox.log" openbox
wait_until 10 xprop -root _NET_SUPPORTING_WM_CHECK
start_bg "$work/xcompmgr.log" xcompmgr
start_bg "$work/target.log" "$work/helpers" entry "$work/target.txt"
wait_until 10 xdotool search --name '^qb-e2e-target$' || exit 1
target=$(xdotool search --name '^qb-e2e-target$' | head -1)
state=$XDG_DATA_HOME/com.norvexa.quillboard.desktop/state.json

board_id() {
  local w width
  for w in $(xdotool search --classname com.norvexa.quillboard.desktop 2>/dev/null); do
    width=$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/ {print $2}')
    [ "${width:-0}" -ge 400 ] && { echo "$w"; return 0; }
  done
  return 1
}
board_hidden() {
  local b
  b=$(board_id) || return 1
  ! xwininfo -id "$b" | grep -q IsViewable
}
target_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$target" ]; }
target_empty() { [ ! -s "$work/target.txt" ]; }
focus_target() { xdotool windowactivate "$target" >/dev/null 2>&1; wait_until 5 target_active; }

focus_target
start_bg "$work/qb.log" "$bin"
qb_pid=$last_pid
wait_until 30 board_id || { echo "desktop_bench: the board did not appear"; exit 1; }
board=$(board_id)
sleep 1
xdotool key Escape && wait_until 5 grep -q '"tutorialDone":true' "$state"
xdotool key Escape && wait_until 5 board_hidden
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
