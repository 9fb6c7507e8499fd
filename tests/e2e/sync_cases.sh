# Sync between two signed-in copies of the program through the fake product server
# on 127.0.0.1:47180: A on the session's display, B on a display of its own, each with
# its own HOME, both signed in by a token seeded into state.json before the start.
# They run the loopback build ($QB_LOOPBACK_BUILD); sourced by tests/e2e/run.
# Other runs may want the same port: run the suite under flock /tmp/qb-loopback.lock.

sync_port=47180
sync_email=ana@example.com

sync_fail() {
  failed=$((failed + 1))
  echo "FAIL $1"
}

sync_ctl() {  # sync_ctl ROUTE [JSON]: one control call to the fake server
  curl -s -m 5 -X POST -H 'Content-Type: application/json' -d "${2:-{\}}" \
    "http://127.0.0.1:$sync_port/control/$1" >/dev/null
}

# sync_account_is EXPR: a Python expression over the account `a` (clips, log, tiles, cursor).
sync_account_is() {
  curl -s -m 5 "http://127.0.0.1:$sync_port/control/account?email=$sync_email" |
    python3 -c 'import json, sys; a = json.load(sys.stdin); sys.exit(0 if eval(sys.argv[1]) else 1)' "$1"
}

# sync_requests_from TOKEN ROUTE: how many requests to ROUTE carried the token.
sync_requests_from() {
  curl -s -m 5 "http://127.0.0.1:$sync_port/control/requests" | python3 -c '
import json, sys
print(sum(1 for r in json.load(sys.stdin)
          if r["authorization"] == "Bearer " + sys.argv[1] and r["route"] == sys.argv[2]))' "$1" "$2"
}
sync_asked_more() {  # sync_asked_more TOKEN ROUTE COUNT
  [ "$(sync_requests_from "$1" "$2")" -gt "$3" ]
}

# sync_state_is FILE EXPR: a Python expression over one copy's state file `s`.
sync_state_is() {
  python3 - "$1" "$2" <<'EOF'
import json, sys
try:
    s = json.load(open(sys.argv[1], encoding="utf-8"))
except Exception:
    sys.exit(1)
sys.exit(0 if eval(sys.argv[2]) else 1)
EOF
}
sync_has_clip() {  # sync_has_clip FILE TEXT [pinned]
  sync_state_is "$1" "any(c['text'] == '$2' and (c['pinned'] or '${3:-}' != 'pinned') for c in s['clips'])"
}

# sync_seed NAME TOKEN DEVICE: a HOME whose state file is signed in, tutorial done.
sync_seed() {
  local dir=$work/$1/.local/share/com.norvexa.quillboard.desktop
  mkdir -p "$dir" "$work/$1/.config" "$work/$1/.cache"
  printf '{"deviceId":"%s","token":"%s","email":"%s","firstRunDone":true,"settings":{"tutorialDone":true}}' \
    "$3" "$2" "$sync_email" >"$dir/state.json"
  sync_ctl token "{\"token\":\"$2\",\"email\":\"$sync_email\",\"deviceId\":\"$3\",\"deviceName\":\"$1\"}"
}

# sync_start NAME DISPLAY: the loopback build with that HOME on that display; pid in $last_pid.
sync_start() {
  local home=$work/$1
  start_bg "$work/$1.log" env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    XDG_STATE_HOME="$home/.local/state" DISPLAY="$2" "$sync_bin" --hidden
}

sync_clipboard_is() {  # sync_clipboard_is DISPLAY TEXT
  [ "$(DISPLAY=$1 timeout 2 xclip -selection clipboard -o 2>/dev/null)" = "$2" ]
}

# sync_footer_shows R,G,B: the status dot in the board's footer (right half) has this
# colour: 34,197,94 while synced, 239,68,68 for a server's message.
sync_footer_shows() {
  [ "$(import -window root -crop 480x30+800+762 txt:- 2>/dev/null | grep -c "srgb($1)")" -ge 20 ]
}

# sync_click_on_newest X Y: the first card of the copied list shows its buttons under
# the pointer; then the button at X,Y is clicked. Positions are the board's at 1280x800.
sync_click_on_newest() {
  xdotool mousemove 900 300 && sleep 0.3 && xdotool mousemove "$1" "$2" && sleep 0.2 && xdotool click 1
}

# A's board, by whichever shortcut A registered (an earlier case may hold Ctrl+Shift+Z).
sync_open_board() {
  local keys
  keys=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["hotkey"].lower())' "$1") || return 1
  focus_target && xdotool key "$keys" && wait_until 5 board_active && sleep 0.4
}

sync_cases() {
  sync_bin=${QB_LOOPBACK_BUILD:-}/Quillboard
  local server_bin=$build/tests/fake_product_server
  if [ -z "${QB_LOOPBACK_BUILD:-}" ] || [ ! -x "$sync_bin" ]; then
    sync_fail "sync: no loopback build (QB_LOOPBACK_BUILD=${QB_LOOPBACK_BUILD:-unset}; scripts/run-tests builds it)"
    return
  fi
  [ -x "$server_bin" ] || { sync_fail "sync: $server_bin is not built"; return; }

  start_bg "$work/product-server.log" "$server_bin" "$sync_port" --log
  local server_pid=$last_pid
  if ! wait_until 10 grep -q listening "$work/product-server.log"; then
    sync_fail "sync: the fake product server cannot listen on 127.0.0.1:$sync_port (taken by another run?): $(tail -1 "$work/product-server.log")"
    return
  fi

  # B's own display, with a window manager for its board.
  start_bg "$work/xvfb-b.log" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$work/display-b"
  wait_until 10 test -s "$work/display-b" || { sync_fail "sync: the second Xvfb did not start"; return; }
  local display_b=:$(head -1 "$work/display-b")
  start_bg "$work/openbox-b.log" env DISPLAY="$display_b" openbox

  # The account already holds a clip of another device, so that both copies' first
  # download (which never touches the clipboard) is behind them once they run.
  sync_ctl clip "{\"email\":\"$sync_email\",\"clip\":{\"clientId\":\"ext-1\",\"text\":\"sync e2e from elsewhere\"}}"
  sync_seed sync-a tok-e2e-a desk-e2e-a
  sync_seed sync-b tok-e2e-b desk-e2e-b
  local state_a=$work/sync-a/.local/share/com.norvexa.quillboard.desktop/state.json
  local state_b=$work/sync-b/.local/share/com.norvexa.quillboard.desktop/state.json
  sync_start sync-a "$DISPLAY"
  local pid_a=$last_pid
  sync_start sync-b "$display_b"
  local pid_b=$last_pid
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
}

sync_cases
