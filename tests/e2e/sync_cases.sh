# Sync between two signed-in copies of the program through the fake product server
# (tests/e2e/sync_session.sh). Sourced by tests/e2e/run. Other runs may want the same
# port: the cases take turns with them (with_loopback_ports).

. "$here/sync_session.sh"

sync_cases() {
  if ! sync_pair_start >"$work/sync-start.txt"; then
    failed=$((failed + 1))
    echo "FAIL $(cat "$work/sync-start.txt")"
    return
  fi
  check "sync: both signed-in copies download from the server" \
    eval 'wait_until 30 sync_asked_more tok-e2e-a "GET /v1/clips" 0 && wait_until 30 sync_asked_more tok-e2e-b "GET /v1/clips" 0'

  # A copy on A: on B's board (its store) and, as B takes incoming clips, on B's clipboard.
  copy "sync e2e one"
  check "sync: a copy on A reaches the server" wait_until 15 sync_account_is "any(c['text'] == 'sync e2e one' for c in a['clips'])"
  check "sync: a copy on A is on B's board" wait_until 15 sync_has_clip "$state_b" "sync e2e one"
  check "sync: a copy on A is on B's clipboard" wait_until 10 sync_clipboard_is "$display_b" "sync e2e one"

  # A's board, on its clipboard tab: pin the newest copy, delete the next one.
  sync_open_board "$state_a" && xdotool key Tab && sleep 0.5
  check "sync: A's board shows the status synced" wait_until 10 sync_footer_shows 34,197,94
  sync_click_on_newest 1204 292
  check "sync: a pin on A" wait_until 5 sync_has_clip "$state_a" "sync e2e one" pinned
  check "sync: a pin on A shows pinned on B" wait_until 15 sync_has_clip "$state_b" "sync e2e one" pinned
  sleep 0.5  # the pinned card leaves the copied list
  sync_click_on_newest 1162 318
  check "sync: a delete on A" wait_until 5 eval '! sync_has_clip "$state_a" "sync e2e from elsewhere"'
  check "sync: a delete on A reaches B" wait_until 15 eval '! sync_has_clip "$state_b" "sync e2e from elsewhere"'

  # The server fails every download with a message: A shows it; a copy after the
  # outage wakes A at once, out of its back-off.
  sync_ctl fault '{"route":"GET /v1/clips","kind":"server","message":"Sync is resting.","count":-1}'
  check "sync: a server's message shows as A's status" wait_until 15 sync_footer_shows 239,68,68
  sync_ctl clear-faults
  copy "sync e2e after the outage"
  check "sync: after the outage A's status is synced again" wait_until 15 sync_footer_shows 34,197,94
  check "sync: after the outage a copy on A reaches B again" wait_until 20 sync_has_clip "$state_b" "sync e2e after the outage"

  # Clear on A (settings, at the dialog's foot, two clicks): B keeps only its pinned clip.
  xdotool mousemove 1168 43 click 1 && sleep 0.8
  xdotool mousemove 640 500 && for _ in $(seq 30); do xdotool click 5; done && sleep 0.5
  xdotool mousemove 497 638 click 1 && sleep 0.3 && xdotool click 1
  check "sync: a clear on A" wait_until 5 eval '! sync_has_clip "$state_a" "sync e2e after the outage"'
  check "sync: a clear on A reaches B" wait_until 15 eval '! sync_has_clip "$state_b" "sync e2e after the outage"'
  check "sync: B keeps its pinned clip through the clear" sync_has_clip "$state_b" "sync e2e one" pinned
  xdotool key Escape Escape
  wait_until 5 board_hidden

  # The server refuses B's token: B signs itself out and stops asking.
  sync_ctl revoke '{"token":"tok-e2e-b"}'
  check "sync: a refused token signs B out" wait_until 15 sync_state_is "$state_b" "s['token'] == '' and s['cursor'] == 0"
  check "sync: B keeps its clips after the sign-out" sync_has_clip "$state_b" "sync e2e one"
  asked=$(sync_requests_from tok-e2e-b "GET /v1/clips")
  sleep 3  # two of B's 2 s cycles
  check "sync: signed out, B asks the server nothing more" [ "$(sync_requests_from tok-e2e-b "GET /v1/clips")" = "$asked" ]
  check "sync: the fake server saw no malformed request" \
    eval '[ "$(curl -s -m 5 http://127.0.0.1:'"$sync_port"'/control/violations)" = "[]" ]'

  kill "$pid_a" "$pid_b" "$server_pid" 2>/dev/null
  wait_until 5 process_gone "$pid_a"
  wait_until 5 process_gone "$pid_b"
  # The next cases bind the same port.
  wait_until 5 process_gone "$server_pid"
}

with_loopback_ports sync_cases
