# Google sign-in end to end: the loopback build of the program (QB_LOOPBACK_BUILD),
# headless Chromium registered as the default browser in the test's own XDG folders,
# a fake authorization endpoint (47181) and the fake product server (47180), which
# takes id tokens "test-id-token:EMAIL".
# Sourced by tests/e2e/run after its session is up; uses its helpers. Runs sharing the
# machine take turns on the ports (with_loopback_ports).

# The test's default browser for http and https, in the current HOME's XDG folders.
register_test_browser() {
  mkdir -p "$XDG_DATA_HOME/applications"
  cat >"$XDG_DATA_HOME/applications/qb-e2e-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Quillboard e2e browser
Exec=$here/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
EOF
  cat >"$XDG_CONFIG_HOME/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=qb-e2e-browser.desktop
x-scheme-handler/https=qb-e2e-browser.desktop
EOF
}

# Ends every browser the handler started so far.
end_test_browsers() {
  local p
  for p in $(cat "$QB_E2E_BROWSER_PIDS" 2>/dev/null); do
    pids+=("$p")
    kill "$p" 2>/dev/null
    wait_until 10 process_gone "$p"
  done
  : >"$QB_E2E_BROWSER_PIDS"
}

# never_within SECONDS COMMAND...: COMMAND does not become true in that time.
never_within() { ! wait_until "$@"; }
product_requests() { curl -s -m 5 http://127.0.0.1:47180/control/requests; }
exchanges() {
  product_requests | python3 -c '
import json, sys
print(sum(1 for r in json.load(sys.stdin) if r["route"] == "POST /v1/auth/google"))'
}
sign_in_listening() { ss -Hltn 'sport = :47123' 2>/dev/null | grep -q .; }
auth_requests() { grep -c '^GET /auth' "$work/google.log" 2>/dev/null; }
# screen_has GEOMETRY RRGGBB: a pixel of this colour in the screen's rectangle WxH+X+Y.
screen_has() {
  local pixels
  pixels=$(import -window root png:- 2>/dev/null | convert - -crop "$1" +repage -depth 8 txt:-)
  grep -qi "#$2" <<<"$pixels"
}
# The board's status line shows a dot of this colour.
status_dot_is() { screen_has 720x36+560+758 "$1"; }
# The PIN pad's "Forgot PIN?" link is drawn.
forgot_link_shown() { screen_has 300x40+490+600 C2410C; }

# One sign-in through the browser: the fake endpoint answers as told (`token ID` or
# `deny`); clicks at X,Y on the board (the page's sign-in button or link) and waits
# until the sign-in thread has closed its listener again.
browser_sign_in() {
  local answer=$1 x=$2 y=$3 before
  echo "$answer" >"$work/google.answer"
  before=$(auth_requests)
  sign_in_click "$x" "$y" || return 1
  wait_until 60 eval '[ "$(auth_requests)" -gt "$before" ]' || return 1
  wait_until 60 eval '! sign_in_listening'
}

# sign_in_click X Y: a click on the page's sign-in button or link at X,Y, made again while
# no sign-in has begun (the listener opens at once): right after the board shows, the page
# may not take clicks yet. The program ignores a click during a sign-in.
sign_in_click() {
  local try asked
  asked=$(auth_requests)
  for try in 1 2 3; do
    xdotool mousemove "$1" "$2" click 1
    wait_until 10 eval 'sign_in_listening || [ "$(auth_requests)" -gt "$asked" ]' && return 0
  done
  return 1
}

# The sign-in page as headless Chromium leaves it once its script has run.
page_after_script() {
  local flags=(--headless=new --disable-gpu --no-first-run --virtual-time-budget=10000
    --user-data-dir="$QB_E2E_BROWSER_HOME/dump-$RANDOM" --dump-dom)
  [ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
  timeout 60 chromium "${flags[@]}" "$1" 2>/dev/null
}

# The callback page's three safety headers, on 127.0.0.1 and, where the machine has
# IPv6, on [::1], which the listener must hold too.
page_headers_on_every_address() {
  local addresses=(127.0.0.1) a
  ip -6 addr show lo 2>/dev/null | grep -q '::1/128' && addresses+=("[::1]")
  for a in "${addresses[@]}"; do
    curl -s -m 5 -D - -o /dev/null "http://$a:47123/callback" | tr -d '\r' |
      grep -c -e '^Cache-Control: no-store$' -e '^Referrer-Policy: no-referrer$' \
        -e "^Content-Security-Policy: default-src 'none'; script-src 'sha256-" | grep -qx 3 ||
      return 1
  done
}

# An earlier case may hold Ctrl+Shift+Z: the program then saved the shortcut it took.
open_board_by_saved_hotkey() {
  local keys
  keys=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["hotkey"].lower())' "$state") || return 1
  focus_target && xdotool key "$keys" && wait_until 5 board_active && sleep 0.4
}

start_signed_program() {  # the loopback build, pid in $qb_pid
  start_bg "$work/qb-$RANDOM.log" "$QB_LOOPBACK_BUILD/Quillboard" "$@"
  qb_pid=$last_pid
}

signin_cases() {
  if [ -z "${QB_LOOPBACK_BUILD:-}" ] || [ ! -x "$QB_LOOPBACK_BUILD/Quillboard" ]; then
    check "sign-in: QB_LOOPBACK_BUILD names a loopback build of the program" false
    return
  fi
  local servers=$build/tests
  # The fixed ports are shared with other runs on this machine, which take turns on
  # them (with_loopback_ports); a port taken anyway fails here.
  if sign_in_listening; then
    check "sign-in: port 47123 is free" false
    return
  fi
  export QB_E2E_BROWSER_PIDS=$work/browser.pids QB_E2E_BROWSER_HOME=$work/browser
  mkdir -p "$QB_E2E_BROWSER_HOME"
  : >"$QB_E2E_BROWSER_PIDS"
  echo deny >"$work/google.answer"
  start_bg "$work/google.log" "$servers/fake_google" 47181 "$work/google.answer"
  local google=$last_pid
  start_bg "$work/api.log" "$servers/fake_product_server" 47180
  local api=$last_pid
  if ! wait_until 10 grep -q listening "$work/google.log" ||
    ! wait_until 10 grep -q listening "$work/api.log"; then
    cat "$work/google.log" "$work/api.log"
    check "sign-in: the fake servers own ports 47180 and 47181" false
    return
  fi

  use_home signin-a
  register_test_browser
  focus_target
  start_signed_program
  past_first_run
  open_board_by_saved_hotkey
  check "signed out, the board's status dot warns" wait_until 5 status_dot_is F59E0B

  # The user cancels at Google: nothing is stored and the button works again.
  check "sign-in: a cancelled sign-in ends its listener" browser_sign_in deny 640 368
  check "sign-in: the authorization request is complete" grep -q 'complete=1' "$work/google.log"
  check "sign-in: a cancelled sign-in stores nothing" state_is "s['token'] == '' and s['email'] == ''"
  end_test_browsers

  browser_sign_in "token test-id-token:Me@Example.com" 640 368
  check "sign-in through the browser stores the account" wait_until 10 state_is \
    "s['email'] == 'Me@Example.com' and s['token'].startswith('qb-access-') and s['cursor'] == 0"
  check "sign-in: the board shows the account as synced" wait_until 10 status_dot_is 22C55E
  check "sign-in: the exchange reached the product server" eval '[ "$(exchanges)" = 1 ]'
  end_test_browsers
  import -window root "$build/e2e-signed-in.png" 2>/dev/null
  kill "$qb_pid" 2>/dev/null
  wait_until 5 process_gone "$qb_pid"

  # A forgotten PIN: the board starts locked; only this PC's account removes the PIN.
  python3 - "$state" <<'EOF'
import hashlib, json, sys
s = json.load(open(sys.argv[1], encoding="utf-8"))
salt = "0123456789abcdef0123456789abcdef"
s["pinSalt"] = salt
s["pinHash"] = hashlib.pbkdf2_hmac("sha256", b"quillboard-pin:1234", salt.encode(), 150000).hex()
s["settings"]["pinEnabled"] = True
open(sys.argv[1], "w", encoding="utf-8").write(json.dumps(s, ensure_ascii=False, separators=(",", ":")))
EOF
  local token_before
  token_before=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$state")
  focus_target
  start_signed_program
  wait_until 30 board_active
  check "forgot PIN: the board starts locked" wait_until 10 forgot_link_shown
  local before
  before=$(exchanges)
  browser_sign_in "token test-id-token:other@example.com" 640 613
  check "forgot PIN: the link signs in again" wait_until 30 eval '[ "$(exchanges)" -gt "$before" ]'
  check "forgot PIN: another account leaves the PIN" never_within 3 state_is \
    "s['pinHash'] == '' or not s['settings']['pinEnabled'] or s['token'] != '$token_before'"
  end_test_browsers
  browser_sign_in "token test-id-token:ME@example.COM" 640 613
  check "forgot PIN: the same account in other letter case removes the PIN" wait_until 10 state_is \
    "s['pinHash'] == '' and s['pinSalt'] == '' and not s['settings']['pinEnabled'] and s['email'] == 'Me@Example.com' and s['token'] not in ('', '$token_before')"
  check "forgot PIN: the board is open and unlocked" wait_until 10 eval \
    'board_active && ! forgot_link_shown'
  end_test_browsers

  # A second PC, on a display of its own, signs in to the same account after the first.
  start_bg "$work/xvfb-signin-b.log" Xvfb -displayfd 3 -noreset -nolisten tcp \
    -screen 0 1280x800x24 3>"$work/display-signin-b"
  wait_until 10 test -s "$work/display-signin-b"
  local display_b=:$(head -1 "$work/display-signin-b")
  local xvfb_b=$last_pid
  start_bg "$work/openbox-signin-b.log" env DISPLAY="$display_b" openbox
  local openbox_b=$last_pid
  use_home signin-b
  local state_b=$state
  register_test_browser
  mkdir -p "$(dirname "$state_b")"
  printf '{"deviceId":"desk-e2esigninsecondpc00","firstRunDone":true,"settings":{"tutorialDone":true}}' \
    >"$state_b"
  DISPLAY=$display_b start_signed_program
  local pid_b=$qb_pid
  check "a second PC: signed out, its board offers the sign-in" \
    eval 'DISPLAY=$display_b wait_until 30 status_dot_is F59E0B'
  # Its user is still choosing an account at Google when the callback page arrives.
  echo hold >"$work/google.answer"
  DISPLAY=$display_b sign_in_click 640 368
  check "a second PC: the sign-in button sends its user to the account page" \
    wait_until 60 grep -q '^held state=' "$work/google.log"
  grep -q '^held state=' "$work/google.log" ||
    tail -n 20 "$work/google.log" "$last_log" 2>/dev/null | sed 's/^/    /'
  local held
  held=$(sed -n 's/^held state=//p' "$work/google.log" | tail -1)
  check "the sign-in page: sent on both loopback addresses, uncached, under its own policy" \
    page_headers_on_every_address
  check "the sign-in page: refused to a page of another site" eval \
    '[ "$(curl -s -m 5 -o /dev/null -w "%{http_code}" -H "Host: attacker.example:47123" http://127.0.0.1:47123/callback)" = 400 ]'
  check "the sign-in page: a wrong state does not finish" eval \
    'page_after_script "http://localhost:47123/callback#state=x$held&id_token=t" | grep -q "Close this tab and try again from Quillboard."'
  check "the sign-in page: the right answer signs in" eval \
    'page_after_script "http://localhost:47123/callback#state=$held&id_token=test-id-token%3Ame%40example.com&authuser=0" | grep -q "Signed in to Quillboard Desktop"'
  check "a second PC signs in to the same account" wait_until 10 state_is \
    "s['email'] == 'me@example.com' and s['token'].startswith('qb-access-')"
  check "a second PC: its board shows the account as synced" \
    eval 'DISPLAY=$display_b wait_until 20 status_dot_is 22C55E'
  end_test_browsers
  local token_b
  token_b=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$state_b")
  check "both PCs sync with their own tokens" wait_until 20 eval '[ "$(product_requests | python3 -c "
import json, sys
seen = {r[\"authorization\"] for r in json.load(sys.stdin) if r[\"route\"] == \"GET /v1/clips\"}
print(\"Bearer $token_b\" in seen and len(seen) >= 2)")" = True ]'
  kill "$pid_b" 2>/dev/null
  wait_until 5 process_gone "$pid_b"
  kill "$openbox_b" "$xvfb_b" 2>/dev/null
  use_home signin-a

  check "sign-in: the id token is in no log of the program and not in its state file" \
    eval '! grep -l "test-id-token" "$work"/qb-*.log "$state" "$state_b"'
  check "sign-in: the fake product server saw no malformed request" \
    eval '[ "$(curl -s -m 5 http://127.0.0.1:47180/control/violations)" = "[]" ]'
  kill "$qb_pid" 2>/dev/null
  wait_until 5 process_gone "$qb_pid"
  kill "$google" "$api" 2>/dev/null
  wait_until 5 process_gone "$google"
  wait_until 5 process_gone "$api"
}

with_loopback_ports signin_cases
