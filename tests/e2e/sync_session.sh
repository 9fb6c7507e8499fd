# Two signed-in copies of the program and the fake product server on 127.0.0.1:47180:
# A on the session's display, B on a display of its own, each with its own HOME,
# both signed in by a token seeded into state.json before the start. Sourced after
# session.sh by the sync cases and the sync benchmark; needs `build` (the build with
# the fake server) and QB_LOOPBACK_BUILD (the program built to talk to loopback only).

sync_port=47180
sync_email=ana@example.com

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

# sync_pair_start: the server, B's display and both copies. Sets state_a, state_b,
# display_b, pid_a, pid_b and server_pid; on failure prints why and returns 1.
sync_pair_start() {
  sync_bin=${QB_LOOPBACK_BUILD:-}/Quillboard
  local server_bin=$build/tests/fake_product_server
  if [ -z "${QB_LOOPBACK_BUILD:-}" ] || [ ! -x "$sync_bin" ]; then
    echo "sync: no loopback build (QB_LOOPBACK_BUILD=${QB_LOOPBACK_BUILD:-unset}; scripts/run-tests builds it)"
    return 1
  fi
  [ -x "$server_bin" ] || { echo "sync: $server_bin is not built"; return 1; }

  start_bg "$work/product-server.log" "$server_bin" "$sync_port" --log
  server_pid=$last_pid
  if ! wait_until 10 grep -q listening "$work/product-server.log"; then
    echo "sync: the fake product server cannot listen on 127.0.0.1:$sync_port (taken by another run?): $(tail -1 "$work/product-server.log")"
    return 1
  fi

  # B's own display, with a window manager for its board.
  start_bg "$work/xvfb-b.log" Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$work/display-b"
  wait_until 10 test -s "$work/display-b" || { echo "sync: the second Xvfb did not start"; return 1; }
  display_b=:$(head -1 "$work/display-b")
  start_bg "$work/openbox-b.log" env DISPLAY="$display_b" openbox

  # The account already holds a clip of another device, so that both copies' first
  # download (which never touches the clipboard) is behind them once they run.
  sync_ctl clip "{\"email\":\"$sync_email\",\"clip\":{\"clientId\":\"ext-1\",\"text\":\"sync e2e from elsewhere\"}}"
  sync_seed sync-a tok-e2e-a desk-e2e-a
  sync_seed sync-b tok-e2e-b desk-e2e-b
  state_a=$work/sync-a/.local/share/com.norvexa.quillboard.desktop/state.json
  state_b=$work/sync-b/.local/share/com.norvexa.quillboard.desktop/state.json
  sync_start sync-a "$DISPLAY"
  pid_a=$last_pid
  sync_start sync-b "$display_b"
  pid_b=$last_pid
}
