# The problem report's file chooser: the board's own dialog, shown over the board;
# a chosen file leaves the board open in front, and another program taking the focus
# from the chooser hides the board (and the chooser). Sourced by tests/e2e/run (its
# helpers and session.sh's).

use_home home-chooser
focus_target
start_program
past_first_run
cp "$here/../../web/logo.png" "$HOME/shot.png"
chooser_key=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["hotkey"].lower())' "$state")
chooser_id() { xdotool search --onlyvisible --name '^Choose a file$' 2>/dev/null | head -n 1; }
chooser_active() {
  local c
  c=$(chooser_id) && [ -n "$c" ] && [ "$(xdotool getactivewindow 2>/dev/null)" = "$c" ]
}
chooser_gone() { [ -z "$(chooser_id)" ]; }
# The settings dialog, scrolled to its end, then "Report a problem" (where the page
# draws them at 1280x800).
open_report() {
  focus_target && xdotool key "$chooser_key" && wait_until 5 board_active && sleep 1
  xdotool mousemove 1169 44 click 1 && sleep 0.8
  xdotool mousemove 640 500 click 5 click 5 click 5 click 5 click 5 click 5 click 5 click 5 \
    click 5 click 5 && sleep 0.8
  xdotool mousemove 710 638 click 1 && sleep 0.8
}
click_drop_zone() { xdotool mousemove 640 430 click 1; }

wait_until 20 open_report
click_drop_zone
check "the report's drop zone opens the file chooser in front of the board" wait_until 5 chooser_active
# The chooser's location field takes the path, from the small home folder: under a folder of
# thousands of entries (a busy /tmp) the field's completion loads long and keys typed
# meanwhile are lost. The field's text is copied back and typed again until it is the path.
location_is() { xdotool key ctrl+a ctrl+c && wait_until 3 clipboard_is "$1"; }
type_location() {
  local try
  xdotool key ctrl+l && sleep 0.8
  for try in 1 2 3; do
    xdotool key ctrl+a && xdotool type --delay 20 "$1" && sleep 0.5
    location_is "$1" && return 0
  done
  return 1
}
# A Return the completion's list takes is pressed again while the chooser stays in front.
choose_typed() {
  local try
  type_location "$1" || return 1
  for try in 1 2 3; do
    xdotool key Return
    wait_until 5 chooser_gone && return 0
    chooser_active || return 1
  done
  return 1
}
choose_typed "~/shot.png"
check "a chosen file closes the chooser; the board stays in front" \
  wait_until 10 eval 'chooser_gone && board_active'
sleep 0.5
check "the board stays open after the chooser closed" board_active

click_drop_zone
wait_until 5 chooser_active
focus_target
check "another program taking the focus from the chooser hides the board and the chooser" \
  wait_until 5 eval 'board_hidden && chooser_gone'
stop_program
