# One copy per state folder, whatever the display; a copy that does not answer; hand-overs
# while other clients hold the socket open; the log-on entry under umask 000.
# Sourced by tests/e2e/run, with its helpers and session.

instance_socket() { echo "$XDG_DATA_HOME/com.norvexa.quillboard.desktop/instance.sock"; }
autostart_entry() { echo "$XDG_CONFIG_HOME/autostart/com.norvexa.quillboard.desktop.desktop"; }

# second_start ARGS...: another start, bounded: its exit code in $second_code ("running" if
# it was still running after 10 s, as a second full copy would be; it is then ended).
second_start() {
  start_bg "$work/second-$RANDOM.log" "$bin" "$@"
  local pid=$last_pid
  if wait_until 10 process_gone "$pid"; then
    wait "$pid"
    second_code=$?
  else
    kill "$pid"
    second_code=running
  fi
}
visible_window_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1 | grep .; }
files_fingerprint() { stat -c '%n %s %Y %a' "$@" && sha256sum "$@"; }
# By the shortcut the program saved (another client may hold the default one meanwhile).
open_board_by_saved_shortcut() {
  local keys
  keys=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["hotkey"].lower())' \
    "$state") || return 1
  focus_target && xdotool key "$keys" && wait_until 5 board_active && sleep 0.4
}

use_home home-instance
focus_target
start_program
past_first_run

# The same state folder from another display, and the same display written another way.
start_bg "$work/xvfb2.log" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 640x480x24 \
  3>"$work/display2"
xvfb2_pid=$last_pid
wait_until 10 test -s "$work/display2"
display2=:$(head -1 "$work/display2")
for other in "$display2" "unix$DISPLAY"; do
  focus_target
  DISPLAY=$other second_start
  check "a start on display $other with the same state folder exits 0" [ "$second_code" = 0 ]
  check "a start on display $other shows the running copy's board" wait_until 5 board_active
  xdotool key Escape
  wait_until 5 board_hidden
done
check "no copy opened a window on the other display" \
  eval '! DISPLAY=$display2 xdotool search --classname com.norvexa.quillboard.desktop'
kill "$xvfb2_pid"

# A copy that holds the lock but does not answer: a notice, a non-zero exit, nothing written.
before=$(files_fingerprint "$state" "$(autostart_entry)")
kill -STOP "$qb_pid"
start_bg "$work/unanswered.log" "$bin"
unanswered=$last_pid
check "a start whose running copy does not answer shows a notice" \
  wait_until 15 visible_window_of "$unanswered"
notice=$(visible_window_of "$unanswered")
check "the notice is the program's" [ "$(xdotool getwindowname "$notice")" = "Quillboard Desktop" ]
check "the notice's text also goes to the error stream" grep -q "does not answer" "$last_log"
xdotool windowactivate --sync "$notice" key Escape 2>/dev/null
wait_until 5 process_gone "$unanswered" || kill "$unanswered"
wait "$unanswered"
code=$?
check "that start exits with a non-zero code" [ "$code" != 0 ]
check "that start wrote nothing" [ "$(files_fingerprint "$state" "$(autostart_entry)")" = "$before" ]
kill -CONT "$qb_pid"
check "the running copy goes on after it answers again" open_board_by_saved_shortcut
xdotool key Escape
wait_until 5 board_hidden

# One client trickles a byte every 1.5 s and six sit idle, each reconnecting when dropped.
cat >"$work/squat.py" <<'EOF'
import socket, sys, time
path = sys.argv[1]
def dial():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s
idle = [dial() for _ in range(6)]
drip = dial()
print("holding", flush=True)
last = 0.0
while True:
    for i, s in enumerate(idle):
        s.setblocking(False)
        try:
            if s.recv(16) == b"":
                idle[i] = dial()
        except BlockingIOError:
            pass
    if time.time() - last >= 1.5:
        last = time.time()
        try:
            drip.send(b"{")
        except OSError:
            drip = dial()
    time.sleep(0.1)
EOF
start_bg "$work/squat.log" python3 "$work/squat.py" "$(instance_socket)"
squat_pid=$last_pid
wait_until 5 grep -q holding "$work/squat.log"
sleep 2  # a drip or two, and the first round dropped at its deadline
check "with the socket held open the shortcut still opens the board" open_board_by_saved_shortcut
xdotool key Escape
wait_until 5 board_hidden
copy "e2e during the drip"
check "with the socket held open a copy is recorded" wait_until 5 has_clip "e2e during the drip"
focus_target
second_start --hidden
check "with the socket held open a second start hands over" [ "$second_code" = 0 ]
check "with the socket held open the second start shows the board" wait_until 5 board_active
xdotool key Escape
wait_until 5 board_hidden
check "the clients holding the socket were still there" kill -0 "$squat_pid"
kill "$squat_pid"
stop_program

# A stale socket file (the copy was killed outright) is replaced by the next first start.
start_program --hidden
wait_until 30 test -S "$(instance_socket)"
kill -9 "$qb_pid"
wait_until 5 process_gone "$qb_pid"
check "a killed copy leaves its socket file" test -S "$(instance_socket)"
start_program --hidden
check "the next start runs as the first copy" wait_until 30 tray_icon_id
second_start
check "and a later start hands over to it" [ "$second_code" = 0 ]
check "which shows its board" wait_until 5 board_active
xdotool key Escape
stop_program

# The log-on entry under umask 000, replacing one that anyone could write.
use_home home-umask
mkdir -p -m 755 "$XDG_CONFIG_HOME/autostart"
echo "[Desktop Entry]" >"$(autostart_entry)"
chmod 666 "$(autostart_entry)"
old_umask=$(umask)
umask 000
start_program
umask "$old_umask"
check "under umask 000 the first start writes the log-on entry" \
  wait_until 30 grep -q -- --hidden "$(autostart_entry)"
check "the log-on entry is 0644 whatever the umask" [ "$(stat -c %a "$(autostart_entry)")" = 644 ]
stop_program
