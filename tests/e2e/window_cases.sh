# The board window destroyed by another client, and the X display going away under a
# running program. Sourced by tests/e2e/run (its helpers and session.sh's).

gcc -O1 -o "$work/copy_burst" "$here/copy_burst.c" -lX11 || echo "e2e: cannot build copy_burst"

# ---- the board window destroyed from outside -------------------------------------------

use_home home-window
focus_target
start_program
window_log=$last_log
past_first_run
copy "e2e before the window went"
wait_until 5 has_clip "e2e before the window went"
# Another case's client may still hold Ctrl+Shift+Z: use whichever shortcut the program took.
shortcut=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["hotkey"].lower())' "$state")
open_window_board() {
  focus_target && xdotool key "$shortcut" && wait_until 5 board_active && sleep 0.4
}

board_built_again() {
  local b
  b=$(board_id) && [ "$b" != "$old_board" ]
}
old_board=$(board_id)
xdotool windowclose "$old_board"
check "a hidden board destroyed by another client is built again" wait_until 30 board_built_again
check "the program runs on after its board was destroyed" kill -0 "$qb_pid"

open_window_board
old_board=$(board_id)
xdotool windowclose "$old_board"
check "an open board destroyed by another client is built again, hidden" \
  eval 'wait_until 30 board_built_again && board_hidden'

copy "e2e after the window went"
check "the watcher records copies after the board was destroyed" \
  wait_until 5 has_clip "e2e after the window went"
click_tray_icon 1
check "the tray opens the board built again" wait_until 5 board_mapped
xdotool key Escape
wait_until 5 board_hidden || focus_target
# The new page has loaded once Escape on the open board reaches it (it hides the board).
page_answers() {
  open_window_board || return 1
  xdotool key Escape
  wait_until 2 board_hidden
}
check "the page built again answers" wait_until 30 page_answers
# The clipboard tab selects its newest clip once its list has been drawn: visit it once.
xdotool mousemove 5 795
open_window_board && xdotool key Tab && sleep 0.3 && xdotool key Escape
wait_until 5 board_hidden
# Keys typed before the page has taken "opened" are undone by its reset: under load, try again.
paste_newest() {
  board_mapped && { xdotool key Escape; wait_until 2 board_hidden || focus_target; }
  clear_target && open_window_board && xdotool key Tab Return &&
    wait_until 3 target_text_is "e2e after the window went"
}
check "the shortcut opens a working board after it was destroyed: Enter pastes" \
  wait_until 30 paste_newest
check "the clips survive the board's destruction" state_is \
  "s['clips'][0]['text'] == 'e2e after the window went' and any(c['text'] == 'e2e before the window went' for c in s['clips'])"
check "no GTK criticals or warnings when the board is destroyed" \
  eval '! grep -E "CRITICAL|WARNING|unexpectedly destroyed" "$window_log"'
stop_program

# ---- the X display goes away -------------------------------------------------------------
# A private X server for this case alone; it is stopped while copies of 60 KB are being
# recorded, so a save of the state file (several MB) is likely under way.

display_lost_exit=$(sed -n 's/.*DISPLAY_LOST_EXIT = \([0-9]*\);.*/\1/p' "$here/../../src/platform/host.h")
start_bg "$work/xvfb-lost.log" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 \
  3>"$work/display-lost"
lost_xvfb=$last_pid
if wait_until 10 test -s "$work/display-lost"; then
  lost_display=:$(head -1 "$work/display-lost")
  use_home home-lost
  start_bg "$work/qb-lost.log" env DISPLAY="$lost_display" "$bin"
  lost_pid=$last_pid
  lost_log=$last_log
  wait_until 30 state_is "s['firstRunDone'] is True"
  start_bg "$work/burst-lost.log" env DISPLAY="$lost_display" "$work/copy_burst" 400 60000 15 30
  # A copy replaced while it is being read is passed over: a burst this quick is
  # recorded only in part, enough for saves of several MB.
  wait_until 30 state_is "len(s['clips']) >= 20"
  engine_pids=$(pgrep -P "$lost_pid")
  # The server stops while the state file is being written (its temporary file exists).
  python3 - "${state%.json}.tmp" "$lost_xvfb" <<'EOF2'
import os, signal, sys, time
deadline = time.monotonic() + 10
while time.monotonic() < deadline and not os.path.exists(sys.argv[1]):
    pass
os.kill(int(sys.argv[2]), signal.SIGTERM)
EOF2
  saved_before=$(clip_count)
  wait_until 15 process_gone "$lost_pid"
  reap "$lost_pid" 2>/dev/null
  code=$?
  check "a lost X display ends the program with code $display_lost_exit" \
    [ "$code" = "$display_lost_exit" ]
  check "a lost X display is no crash (no abort, no core, no fatal message)" \
    eval '[ "$code" -lt 128 ] && ! grep -qiE "abort|core|CRITICAL|error while running" "$lost_log"'
  check "a save in progress when the display went away is finished" \
    eval 'state_is "len(s[\"clips\"]) >= ${saved_before:-1}" && [ ! -e "${state%.json}.tmp" ]'
  engines_gone() {
    local p
    for p in $engine_pids; do process_gone "$p" || return 1; done
  }
  check "the web engine's processes end with the program" wait_until 10 engines_gone
  for p in $engine_pids; do kill "$p" 2>/dev/null; done
else
  check "a private X server for the lost-display case starts" false
fi
