# Slow and huge copies, the program's memory after them, and the clipboard after quitting.
# Sourced by tests/e2e/run after its own cases; uses its helpers and session.

status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$qb_pid/status"; }
# sent_at_most LOG BYTES: the owner's transfer ended (the reader went away or took it all)
# having sent no more than BYTES.
sent_at_most() { awk -v max="$2" '/^sent / {s = $2} END {exit !(s != "" && s + 0 <= max + 0)}' "$1"; }
clip_texts_are() { state_is "all(any(c['text'] == t for c in s['clips']) for t in $1)"; }

# A settled state (first run and tutorial done) from the main home, so the board starts hidden.
use_home home-clipx
mkdir -p "$(dirname "$state")"
cp "$work/home-main/.local/share/com.norvexa.quillboard.desktop/state.json" "$state"
start_program --hidden
check "clipx: the program runs in the tray" wait_until 30 tray_icon_id
copy "clipx ready"
check "clipx: a copy is recorded" wait_until 10 has_clip "clipx ready"

# An owner that sends one byte every 1.5 s: the read is given up on, the watcher goes on.
start_bg "$work/drip1.log" "$work/helpers" drip 1000
wait_until 10 grep -q "asked UTF8_STRING" "$work/drip1.log"
check "clipx: a read dripping a byte every 1.5 s is given up on" \
  wait_until 10 grep -q "requestor gone" "$work/drip1.log"
copy "clipx after drip"
check "clipx: the copy after a given-up read is recorded" wait_until 10 has_clip "clipx after drip"

# Copies made while such a transfer is under way are each recorded.
start_bg "$work/drip2.log" "$work/helpers" drip 1000
wait_until 10 grep -q "asked UTF8_STRING" "$work/drip2.log"
for i in 1 2 3 4 5; do
  copy "clipx meanwhile $i"
  wait_until 10 has_clip "clipx meanwhile $i"
done
check "clipx: 5 copies during a dripping transfer are all recorded" \
  clip_texts_are "['clipx meanwhile %d' % i for i in range(1, 6)]"

# A 300 MB copy: only its start is fetched, nothing is kept and the peak memory stays low.
clips=$(clip_count)
peak=$(status_kb VmHWM)
start_bg "$work/big300.log" "$work/helpers" big 300000000
check "clipx: of a 300 MB copy no more than its start is fetched" \
  eval 'wait_until 20 grep -q "^sent" "$work/big300.log" && sent_at_most "$work/big300.log" 1000000'
check "clipx: a 300 MB copy is not kept" state_is "len(s['clips']) == $clips"
check "clipx: the peak memory stays far below a 300 MB copy" \
  eval '[ $(($(status_kb VmHWM) - peak)) -lt 50000 ]'
# Its owner asked again (another copy of the same text): still nothing kept.
start_bg "$work/big300b.log" "$work/helpers" big 300000000
wait_until 20 grep -q "^sent" "$work/big300b.log"
copy "clipx after 300 MB"
check "clipx: the copy after a 300 MB one is recorded" wait_until 10 has_clip "clipx after 300 MB"
check "clipx: asked again, the 300 MB copy is still not kept" state_is "len(s['clips']) == $clips + 1"

# A 50 MB copy leaves the resident memory where it was, also after the next copy.
rss=$(status_kb VmRSS)
rss_near_start() { [ $(($(status_kb VmRSS) - rss)) -lt 20000 ]; }
start_bg "$work/big50.log" "$work/helpers" big 50000000
wait_until 20 grep -q "^sent" "$work/big50.log"
check "clipx: after a 50 MB copy the resident memory is back near where it was" \
  wait_until 5 rss_near_start
copy "clipx after 50 MB"
wait_until 10 has_clip "clipx after 50 MB"
check "clipx: ... and stays there after the next copy" rss_near_start

# Quit with the session's clipboard keeper running: the picked clip stays pasteable.
copy "clipx keep A"
wait_until 10 has_clip "clipx keep A"
copy "clipx keep B"
wait_until 10 has_clip "clipx keep B"
# By the tray icon: the shortcut may be held by a client an earlier case left running. A
# click after which the board is not in front within 5 s is made once more (a left click
# only ever opens the board): under load that happened now and then, cause not found.
open_board_from_tray() {
  { click_tray_icon 1 && wait_until 5 board_active; } ||
    { click_tray_icon 1 && wait_until 10 board_active; } || return 1
  xdotool mousemove 5 795 && sleep 0.4
}
open_board_from_tray && xdotool key Tab && sleep 0.3 && xdotool key Escape
wait_until 5 board_hidden
open_board_from_tray && xdotool key Tab Down shift+Return
check "clipx: the picked clip is on the clipboard" wait_until 5 clipboard_is "clipx keep A"
start_bg "$work/keeper.log" "$work/helpers" keeper
keeper_pid=$last_pid
wait_until 10 grep -q ready "$work/keeper.log"
open_tray_menu && xdotool key Up Return
check "clipx: quit with a clipboard keeper ends the program" wait_until 10 process_gone "$qb_pid"
reap "$qb_pid"
check "clipx: ... with exit code 0" [ $? = 0 ]
check "clipx: the keeper was asked for the UTF-8 text" grep -q "save asked with UTF8_STRING" "$work/keeper.log"
check "clipx: after quitting, the picked clip is still on the clipboard" clipboard_is "clipx keep A"
kill "$keeper_pid" 2>/dev/null
wait_until 5 process_gone "$keeper_pid"

# The session ends the program (SIGTERM): as the tray's quit, the picked clip stays pasteable.
# The keeper that took the text is gone: the clipboard is empty until the program writes it.
start_program --hidden
wait_until 30 tray_icon_id
open_board_from_tray && xdotool key Tab && sleep 0.3 && xdotool key Escape
wait_until 5 board_hidden
open_board_from_tray && xdotool key Tab Down shift+Return
check "clipx: before SIGTERM the picked clip is on the clipboard" \
  wait_until 5 clipboard_is "clipx keep A"
start_bg "$work/keeper2.log" "$work/helpers" keeper
keeper_pid=$last_pid
wait_until 10 grep -q ready "$work/keeper2.log"
kill -TERM "$qb_pid"
check "clipx: SIGTERM ends the program" wait_until 10 process_gone "$qb_pid"
reap "$qb_pid"
check "clipx: ... with exit code 0" [ $? = 0 ]
check "clipx: after SIGTERM the keeper was asked for the UTF-8 text" \
  grep -q "save asked with UTF8_STRING" "$work/keeper2.log"
check "clipx: after SIGTERM, the picked clip is still on the clipboard" clipboard_is "clipx keep A"
kill "$keeper_pid" 2>/dev/null
wait_until 5 process_gone "$keeper_pid"
