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

# A save that fails removes its temporary file (a save that works renames it): the
# removals tell each failed save, once the watcher has taken the copy behind it.
start_bg "$work/statefs-removals.log" "$work/helpers" removals "$statefs_data"
statefs_removals=$last_log
wait_until 5 grep -q ready "$statefs_removals"
failed_saves() { [ "$(grep -c '^removed state.tmp$' "$statefs_removals")" -ge "$1" ]; }

statefs_second="statefs second $(head -c 40000 /dev/zero | tr '\0' 'b')"
copy "$statefs_second"
# Only once its save has failed may the next copy come: one that lands while the
# watcher reads this one makes it drop this one for the later, whose save would fit.
check "statefs: the save of a copy beyond the file-size limit fails" wait_until 15 failed_saves 1
copy "statefs third"
check "statefs: the watcher goes on after a save beyond the file-size limit" \
  eval 'wait_until 15 asked_twice "$last_log" && wait_until 15 failed_saves 2'
check "statefs: the failed save does not end the program" kill -0 "$qb_pid"
check "statefs: the failed save leaves state.json as it was" \
  statefs_is "s['clips'][0]['text'].startswith('statefs first') and not any(c['text'].startswith('statefs second') for c in s['clips'])"
stop_program
