# Keyboard layouts changed while the program runs: the shortcut follows its key, and
# the paste keys reach the window in front under layouts without a Latin V.
# Sourced by tests/e2e/run; leaves the layout at "us".

# A holder of Ctrl+Shift+Z left by an earlier case would take our key.
for p in "${pids[@]}"; do
  [ "$(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline")" = "$work/helpers grab " ] && kill "$p"
done

setxkbmap us
start_bg "$work/keylog.log" "$work/helpers" keylog "$work/keylog.txt"
keylog_pid=$last_pid
wait_until 10 xdotool search --name '^qb-e2e-keylog$'
keylog=$(xdotool search --name '^qb-e2e-keylog$' | head -1)
keys_file=$work/keylog.txt.keys

keylog_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$keylog" ]; }
focus_keylog() {
  xdotool windowactivate "$keylog" >/dev/null 2>&1
  wait_until 5 keylog_active
}
keylog_text_is() { [ "$(cat "$work/keylog.txt" 2>/dev/null)" = "$1" ]; }
# The shortcut from the key-logging window; once, or until a new grab is in force.
shortcut_opens() { focus_keylog && xdotool key ctrl+shift+z && wait_until 2 board_active; }
board_opens_soon() { wait_until 15 shortcut_opens && sleep 0.4; }
clear_keylog() {
  focus_keylog && xdotool key ctrl+a BackSpace && wait_until 5 keylog_text_is "" && : >"$keys_file"
}
group_is() { "$work/helpers" group | grep -qx "$1"; }

use_home home-keys
start_program
qb_log=$last_log
past_first_run
check "layouts: Ctrl+Shift+Z is the shortcut" state_is "s['settings']['hotkey'] == 'Ctrl+Shift+Z'"

# German swaps Y and Z: the grab moves to the key that now gives z.
setxkbmap de
check "after setxkbmap de, Ctrl+Shift+Z opens the board" board_opens_soon
xdotool key Escape
wait_until 5 board_hidden
clear_keylog
xdotool key ctrl+shift+y
check "after setxkbmap de, Ctrl+Shift+Y goes to the window in front" \
  wait_until 5 grep -qx 'Y+ctrl+shift' "$keys_file"
check "after setxkbmap de, Ctrl+Shift+Y leaves the board hidden" board_hidden

# Russian alone has no Z: the grab fails, the setting stays and the grab comes back with us.
setxkbmap ru
check "a layout without the shortcut's key is reported" \
  wait_until 10 grep -q 'not in force after the keyboard change' "$qb_log"
check "a layout without the shortcut's key keeps the setting" \
  state_is "s['settings']['hotkey'] == 'Ctrl+Shift+Z'"
setxkbmap us
check "back on us, Ctrl+Shift+Z opens the board again" board_opens_soon
xdotool key Escape
wait_until 5 board_hidden

# Where z moves to, another client holds Ctrl+Shift: the grab is lost, the setting stays,
# and the next change of the map takes the key again.
y_code=$(xmodmap -pke | awk '$4 == "y" {print $2; exit}')
start_bg "$work/grabcode.log" "$work/helpers" grabcode "$y_code"
holder=$last_pid
wait_until 5 grep -q grabbed "$work/grabcode.log"
setxkbmap de
check "a key held elsewhere after a layout change is reported" \
  wait_until 10 grep -q 'not in force after the keyboard change: held' "$qb_log"
check "a key held elsewhere after a layout change keeps the setting" \
  state_is "s['settings']['hotkey'] == 'Ctrl+Shift+Z'"
kill "$holder"
wait_until 5 process_gone "$holder"
setxkbmap de
check "the next layout change takes the freed key" board_opens_soon
xdotool key Escape
wait_until 5 board_hidden

# paste_under LAYOUT [GROUP]: opens the board on us, switches the layout (and group)
# while it is open and pastes the newest clip into the key-logging window.
paste_under() {
  setxkbmap us
  clear_keylog
  board_opens_soon && xdotool key Tab
  setxkbmap "$1"
  [ -n "${2:-}" ] && "$work/helpers" group "$2"
  keymap_before=$(xmodmap -pke)
  xdotool key Return
}
keymap_restored() { [ "$(xmodmap -pke)" = "$keymap_before" ]; }

copy "e2e layouts"
wait_until 5 has_clip "e2e layouts"
# The clipboard tab selects its newest clip once its list has been drawn: visit it once.
board_opens_soon && xdotool key Tab && sleep 0.3 && xdotool key Escape
wait_until 5 board_hidden

paste_under ru
check "paste under ru: the text arrives" wait_until 5 keylog_text_is "e2e layouts"
check "paste under ru: the window gets Ctrl+V" grep -qx 'v+ctrl' "$keys_file"
check "paste under ru: the keymap is restored" wait_until 5 keymap_restored

# A window that is busy when the keys come reads the keymap only when it gets to them:
# the temporary key must still be there then.
keymap_changed() { [ "$(xmodmap -pke)" != "$keymap_before" ]; }
setxkbmap us
clear_keylog
board_opens_soon && xdotool key Tab
setxkbmap ru
keymap_before=$(xmodmap -pke)
kill -STOP "$keylog_pid"
xdotool key Return
wait_until 5 keymap_changed
kill -CONT "$keylog_pid"
check "paste under ru into a busy window: the text arrives" \
  wait_until 5 keylog_text_is "e2e layouts"
check "paste under ru into a busy window: the keymap is restored" wait_until 5 keymap_restored

for group in 0 1; do
  paste_under us,ru "$group"
  check "paste under us,ru in group $group: the text arrives" \
    wait_until 5 keylog_text_is "e2e layouts"
  check "paste under us,ru in group $group: the window gets Ctrl+V" grep -qx 'v+ctrl' "$keys_file"
  check "paste under us,ru in group $group: the group is kept" group_is "$group"
  check "paste under us,ru in group $group: the keymap is unchanged" keymap_restored
done

setxkbmap us
stop_program
kill "$keylog_pid"
