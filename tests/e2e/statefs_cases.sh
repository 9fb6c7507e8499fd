# Odd entries where the state lives, and saves that fail: the real program starts
# past a FIFO named state.json, never writes through a link named state.tmp, and
# outlives a file-size limit smaller than its history. (Under such a limit the web
# engine's own messages of that size fail too, so the board is not driven here.)
# Sourced by run.

# asked_twice LOG: the copying helper was asked for its text by our own check and by
# the program's watcher, in either order.
asked_twice() { [ "$(grep -c '^asked UTF8_STRING' "$1" 2>/dev/null)" -ge 2 ]; }

use_home home-statefs
statefs_data=$(dirname "$state")
mkdir -p "$statefs_data"
mkfifo "$state"
printf 'victim' >"$work/statefs-victim"
chmod 0644 "$work/statefs-victim"
ln -s "$work/statefs-victim" "$statefs_data/state.tmp"

focus_target
# 64 KiB: one long clip fits in the file, two do not.
start_bg "$work/qb-statefs.log" bash -c 'ulimit -f 64 && exec "$0"' "$bin"
qb_pid=$last_pid
check "statefs: a FIFO named state.json does not hold up the start" wait_until 30 board_active
# Reading a FIFO would hang this script: only a regular state file is read.
statefs_is() { [ -f "$state" ] && state_is "$1"; }
statefs_has_clip() { [ -f "$state" ] && has_clip "$1"; }
check "statefs: the FIFO is set aside and a new state file is written" \
  eval 'wait_until 5 statefs_is "s[\"firstRunDone\"] is True" && [ -p "$(ls -d "$state".unreadable-* | head -1)" ]'
check "statefs: a link named state.tmp is replaced, never written through" \
  eval '[ "$(cat "$work/statefs-victim")" = victim ] && [ "$(stat -c %a "$work/statefs-victim")" = 644 ] && [ ! -L "$statefs_data/state.tmp" ]'

statefs_first="statefs first $(head -c 40000 /dev/zero | tr '\0' 'a')"
copy "$statefs_first"
check "statefs: a long copy within the limit is saved" wait_until 5 statefs_has_clip "$statefs_first"

statefs_second="statefs second $(head -c 40000 /dev/zero | tr '\0' 'b')"
copy "$statefs_second"
# The next copy waits until the watcher has read this one: a copy that lands during
# the read makes the watcher drop it for the later one, whose save would fit.
check "statefs: the copy beyond the file-size limit is read" wait_until 5 asked_twice "$last_log"
sleep 0.5  # the answer's transfer and the watcher's check that nothing changed meanwhile
# The watcher takes copies one at a time: once it has read the next one, the save
# of this one is over.
copy "statefs third"
check "statefs: the watcher goes on after a save beyond the file-size limit" \
  wait_until 5 asked_twice "$last_log"
check "statefs: the failed save does not end the program" kill -0 "$qb_pid"
check "statefs: the failed save leaves state.json as it was" \
  statefs_is "s['clips'][0]['text'].startswith('statefs first') and not any(c['text'].startswith('statefs second') for c in s['clips'])"
stop_program
