# The first frames of an opening, read off the screen from the moment the board maps:
# never the view of the last opening, never an item while the lock applies. Sourced
# by tests/e2e/run (its helpers and session.sh's).

use_home home-frames
focus_target
start_program
wait_until 30 board_active
wait_until 20 tutorial_ended
board_hidden || xdotool key Escape
wait_until 5 board_hidden
copy "e2e frames one"
wait_until 5 has_clip "e2e frames one"
shortcut=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["hotkey"].lower())' "$state")
open_frames_board() {
  focus_target && xdotool key "$shortcut" && wait_until 5 board_active && sleep 0.4
}

# frames_of FILE: the screen's marks (see helpers frames) from the map of the next
# opening by the shortcut, for 800 ms.
frames_of() {
  local w
  w=$(board_id) || return 1
  "$work/helpers" frames "$w" 800 >"$1" &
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
open_frames_board && xdotool key Tab && sleep 0.5
read -r _ left right _ < <(marks_now)
check "frames: the Clipboard tab was shown last" [ "${right:-0}" -gt "${left:-0}" ]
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
open_frames_board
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
