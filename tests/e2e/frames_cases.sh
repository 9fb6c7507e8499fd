# What the board's frames show: from the moment it maps, never the view of the last
# opening and never an item while the lock applies; in every background, nothing of
# an earlier screen left under the new one. Sourced by tests/e2e/run (its helpers and
# session.sh's).

use_home home-frames
focus_target
start_program
past_first_run
copy "e2e frames one"
wait_until 5 has_clip "e2e frames one"
shortcut=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["hotkey"].lower())' "$state")
open_frames_board() {
  focus_target && xdotool key "$shortcut" && wait_until 5 board_active && sleep 0.4
}

# frames_of FILE: the screen's marks (see helpers frames) from the map of the next
# opening by the shortcut, for 3 s (under load the page took over 800 ms to draw its tabs).
frames_of() {
  local w
  w=$(board_id) || return 1
  "$work/helpers" frames "$w" 3000 >"$1" &
  local p=$!
  wait_until 5 grep -q ready "$1"
  focus_target && xdotool key "$shortcut"
  wait_until 10 process_gone "$p"
  reap "$p"
  sed -i '/^ready$/d' "$1"
}
# marks_now: "0 LEFT RIGHT CARD" of the screen as it is.
marks_now() { "$work/helpers" frames 0 0; }

# The last opening ends on the Clipboard tab; the next one starts on Tiles.
clipboard_tab_shown() {
  local left right
  read -r _ left right _ < <(marks_now)
  [ "${right:-0}" -gt "${left:-0}" ]
}
# A Tab the page's reset at the opening undid is pressed once more.
show_clipboard_tab() {
  xdotool key Tab && wait_until 5 clipboard_tab_shown && return 0
  xdotool key Tab && wait_until 5 clipboard_tab_shown
}
check "frames: the Clipboard tab was shown last" eval 'open_frames_board && show_clipboard_tab'
xdotool key Escape
wait_until 5 board_hidden
frames_of "$work/frames-tab.txt"
check "frames: from the map, the tab of the last opening is never shown" \
  awk 'BEGIN { ok = 0 } $3 > $2 { bad = 1 } $2 > $3 { ok = 1 } END { exit !(ok && !bad) }' \
  "$work/frames-tab.txt"
xdotool key Escape
wait_until 5 board_hidden || { xdotool key Escape; wait_until 5 board_hidden; }

# With a PIN that locks at every opening: the PIN card from the first frame on.
stop_program
python3 - "$state" <<'PY'
import hashlib, json, sys
s = json.load(open(sys.argv[1], encoding="utf-8"))
salt = "0123456789abcdef0123456789abcdef"
s["pinSalt"] = salt
s["pinHash"] = hashlib.pbkdf2_hmac("sha256", b"quillboard-pin:1234", salt.encode(), 150000).hex()
s["settings"]["pinEnabled"] = True
s["settings"]["pinLockMinutes"] = 0
open(sys.argv[1], "w", encoding="utf-8").write(json.dumps(s, ensure_ascii=False, separators=(",", ":")))
PY
focus_target
start_program --hidden
wait_until 10 board_id
wait_until 20 open_frames_board
xdotool type --delay 80 1234
sleep 1
xdotool key Escape
wait_until 5 board_hidden
frames_of "$work/frames-lock.txt"
# A picture with the board's header but no card is the board without its lock; one
# with neither is the window before its first paint.
check "frames: from the map, the locked board shows only the PIN card" \
  awk '$4 >= 190 { card = 1 } $4 < 190 && $2 + $3 > 0 { bad = 1 } END { exit !(card && !bad) }' \
  "$work/frames-lock.txt"
import -window root "$build/e2e-frames-locked.png" 2>/dev/null
stop_program

# The settings dialog closed leaves nothing of itself under the board, in each
# background: the column just inside its left edge, below the signed-out card, is as
# dark as the tint again.
python3 - "$state" <<'PY'
import json, sys
s = json.load(open(sys.argv[1], encoding="utf-8"))
s["settings"]["pinEnabled"] = False
s["pinHash"] = s["pinSalt"] = ""
open(sys.argv[1], "w", encoding="utf-8").write(json.dumps(s, ensure_ascii=False, separators=(",", ":")))
PY
for bg in clear strong light; do
  python3 - "$state" "$bg" <<'PY'
import json, sys
s = json.load(open(sys.argv[1], encoding="utf-8"))
s["settings"]["background"] = sys.argv[2]
open(sys.argv[1], "w", encoding="utf-8").write(json.dumps(s, ensure_ascii=False, separators=(",", ":")))
PY
  focus_target
  start_program --hidden
  wait_until 10 board_id
  wait_until 20 open_frames_board  # once the program has taken its shortcut
  dialog_drawn() { [ "$("$work/helpers" light -270 50 300)" -gt 250 ]; }
  # A click before the page has taken "opened" is undone by its reset: click again.
  open_dialog() { xdotool mousemove 1169 44 click 1 && wait_until 2 dialog_drawn; }
  wait_until 8 open_dialog
  sleep 0.3
  dialog_px=$("$work/helpers" light -270 50 300)
  xdotool key Escape
  sleep 0.8
  after_px=$("$work/helpers" light -270 50 300)
  import -window root "$build/e2e-after-dialog-$bg.png" 2>/dev/null
  check "frames ($bg): the settings dialog was drawn" [ "${dialog_px:-0}" -gt 250 ]
  check "frames ($bg): nothing of the closed dialog stays under the board" [ "${after_px:-300}" -lt 20 ]
  xdotool key Escape
  wait_until 5 board_hidden
  stop_program
done
