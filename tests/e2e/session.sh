# The X session the end-to-end tests and the board benchmark run in: Xvfb, a private
# D-Bus without service activation, openbox, xcompmgr and a GTK entry as the paste
# target. Sourced; every process started through start_bg is ended by its pid on exit.
# Before sourcing set `bin` (the program).

session_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d /tmp/qb-session.XXXXXX)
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

# wait_until SECONDS COMMAND...: polls every 50 ms; true once COMMAND succeeds.
wait_until() {
  local until=$((SECONDS + $1))
  shift
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $until ] && return 1
    sleep 0.05
  done
}

start_bg() {  # start_bg LOG COMMAND...: runs in the background, remembers the pid in $last_pid
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  last_pid=$!
  last_log=$log
  pids+=("$last_pid")
}

use_home() {  # a fresh (or existing) HOME with its XDG folders
  export HOME=$work/$1
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_CACHE_HOME=$HOME/.cache XDG_STATE_HOME=$HOME/.local/state
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  state=$XDG_DATA_HOME/com.norvexa.quillboard.desktop/state.json
}

# The board: the program's big window (the tray icon is a small one).
board_id() {
  local w
  for w in $(xdotool search --classname com.norvexa.quillboard.desktop 2>/dev/null); do
    local width
    width=$(xwininfo -id "$w" 2>/dev/null | awk '/Width:/ {print $2}')
    [ "${width:-0}" -ge 400 ] && { echo "$w"; return 0; }
  done
  return 1
}
board_mapped() {
  local b
  b=$(board_id) || return 1  # xwininfo without an id would wait for a click
  xwininfo -id "$b" 2>/dev/null | grep -q IsViewable
}
board_hidden() { board_id >/dev/null && ! board_mapped; }
board_active() { board_mapped && [ "$(xdotool getactivewindow 2>/dev/null)" = "$(board_id)" ]; }
target_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$target" ]; }
# Gone, or a zombie that only waits to be reaped.
process_gone() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
# reap PID: the exit code of a child, killed first if it still runs (a case that failed
# to end it must not hold up the run).
reap() {
  process_gone "$1" || kill -9 "$1" 2>/dev/null
  wait "$1"
}

# Esc ends the first-run tutorial once the page shows it (and then would hide the board).
# An Escape that reaches the page before the tutorial is drawn hides the board instead:
# then open it again (the tutorial shows until it is ended) rather than typing into the target.
tutorial_ended() {
  grep -q '"tutorialDone":true' "$state" && return 0
  if board_active; then
    xdotool key Escape
  else
    focus_target && xdotool key ctrl+shift+z && wait_until 5 board_active
  fi
  sleep 0.4
  grep -q '"tutorialDone":true' "$state"
}

focus_target() {
  xdotool windowactivate "$target" >/dev/null 2>&1
  wait_until 5 target_active
}

# start_session: the display, the bus, the window manager, the compositor and the target
# window ($target; its text is written to $work/target.txt). Exits on failure.
start_session() {
  gcc -O1 -o "$work/helpers" "$session_dir/helpers.c" $(pkg-config --cflags --libs gtk+-3.0 x11) ||
    { echo "e2e: cannot build the helpers"; exit 1; }

  start_bg "$work/xvfb.log" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$work/display"
  wait_until 10 test -s "$work/display" || { echo "e2e: Xvfb did not start"; exit 1; }
  export DISPLAY=:$(head -1 "$work/display")
  export NO_AT_BRIDGE=1 GTK_A11Y=none
  unset XDG_RUNTIME_DIR
  use_home home-main
  # A private bus without service activation, so nothing is launched behind our back.
  cat >"$work/bus.conf" <<EOF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
  dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1 >"$work/dbus" ||
    { echo "e2e: no D-Bus"; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/dbus")
  dbus_pid=$(sed -n 2p "$work/dbus")
  start_bg "$work/openbox.log" openbox
  wait_until 10 xprop -root _NET_SUPPORTING_WM_CHECK
  start_bg "$work/xcompmgr.log" xcompmgr
  start_bg "$work/target.log" "$work/helpers" entry "$work/target.txt"
  wait_until 10 xdotool search --name '^qb-e2e-target$' || { echo "e2e: no target window"; exit 1; }
  target=$(xdotool search --name '^qb-e2e-target$' | head -1)
}
