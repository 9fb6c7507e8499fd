# Self-update, end to end: a 0.3.4 loopback build running from a folder of its own finds
# 0.3.5 on the fake release endpoints, refuses a package whose signature fails, downloads
# the good one with progress on the board, installs it on the user's command and the 0.3.5
# program runs afterwards with the clips intact; an install into a folder that cannot be
# written, or of a signed release that cannot run, leaves 0.3.4 in place and running and the
# board says so. Sourced by tests/e2e/run.
# Needs QB_LOOPBACK_BUILD (scripts/build-loopback) and the loopback ports 47182 and 47183.

upd_ports=(47182 47183)
upd_old=${QB_LOOPBACK_BUILD:-}/Quillboard
upd_new=${QB_LOOPBACK_BUILD:-}/next/Quillboard
upd_key=${QB_LOOPBACK_BUILD:-}/update-key/key.sec

upd_control() { curl -fsS --max-time 5 "http://127.0.0.1:$1/control?$2" >/dev/null; }
upd_requests() { curl -fsS --max-time 5 "http://127.0.0.1:$1/requests"; }
upd_package_asked() { [ "$(upd_requests 47182 | grep -c '^GET /pkg/Quillboard')" -ge "$1" ]; }
# The processes running the file at PATH now (an image replaced since reads "(deleted)").
pids_of_exe() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ] && echo "${p#/proc/}"
  done
}
one_process_of() { [ "$(pids_of_exe "$1" | wc -l)" = 1 ]; }

# The settings dialog's text, as the board shows it: selected and copied from the page.
# (The copy becomes a clip of its own, like any copy.)
board_text() {
  local marker="e2e marker $RANDOM"
  copy "$marker"  # an empty selection copies nothing: no old text is read back
  xdotool key ctrl+a ctrl+c
  wait_until 3 clipboard_other_than "$marker"  # the page's copy has come
  timeout 2 xclip -selection clipboard -o 2>/dev/null
}
clipboard_other_than() {
  local text
  text=$(timeout 2 xclip -selection clipboard -o 2>/dev/null) && [ -n "$text" ] && [ "$text" != "$1" ]
}
board_says() { board_text | grep -qF -- "$1"; }
# The shortcut the program registered (another client may hold the default one).
board_keys() {
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["settings"]["hotkey"].lower())' \
    "$state" 2>/dev/null || echo ctrl+shift+z
}
open_settings() {
  board_active || { focus_target && xdotool key "$(board_keys)" && wait_until 5 board_active; } ||
    return 1
  sleep 0.4
  board_says "Version 0." && return 0  # already open
  xdotool mousemove 1169 43 click 1  # the header's settings button
  wait_until 5 board_says "Version 0."
}
# The update row's button ("Check now", "Update now", "Restart to update"), by the keyboard:
# the dialog scrolled to its top, then from its title past the close button, the account
# button, the shortcut list and the four switches above it.
press_update_button() {
  xdotool mousemove 640 300 click --repeat 15 --delay 20 4
  sleep 0.3
  xdotool mousemove 433 79 click 1
  sleep 0.2
  xdotool key Tab Tab Tab Tab Tab Tab Tab Tab space
}

upd_run() {
  [ -x "$upd_old" ] && [ -x "$upd_new" ] && [ -s "$upd_key" ] || {
    echo "FAIL update cases: no loopback build with a 0.3.5 release at '$QB_LOOPBACK_BUILD'"
    failed=$((failed + 1))
    return
  }
  minisign -S -s "$upd_key" -m "$upd_new" -x "$work/new.minisig" -t "quillboard-desktop linux-x86_64 0.3.5" >/dev/null ||
    { echo "FAIL update cases: cannot sign the release"; failed=$((failed + 1)); return; }
  start_bg "$work/update-server.log" "$build/tests/qb_update_server" "$upd_new" "$work/new.minisig" \
    "${upd_ports[@]}"
  local server=$last_pid
  if ! wait_until 10 grep -q ready "$work/update-server.log"; then
    echo "FAIL update cases: the release endpoints cannot listen (a loopback port is taken?)"
    cat "$work/update-server.log"
    failed=$((failed + 1))
    return
  fi

  # ---- 0.3.4 from a folder of its own; the first release on offer has a bad signature.
  local app=$work/app-a
  mkdir -p "$app" && cp "$upd_old" "$app/Quillboard"
  upd_control 47182 "manifest=ok&package=wrong"
  use_home home-update
  focus_target
  start_bg "$work/upd-a.log" "$app/Quillboard"
  local old_pid=$last_pid
  wait_until 30 board_active && wait_until 20 tutorial_ended
  board_hidden || xdotool key Escape
  copy "e2e update keep"
  check "update: the clip to keep is recorded" wait_until 5 has_clip "e2e update keep"
  # The one wait for the first background check, 60 s after start.
  check "update: the first background check downloads the offered release" \
    wait_until 90 upd_package_asked 1
  open_settings
  check "update: a package with a wrong signature says so on the board" \
    wait_until 10 board_says "Could not check for updates. Try again later."
  check "update: a package with a wrong signature leaves 0.3.4 in place" cmp -s "$upd_old" "$app/Quillboard"
  check "update: a package with a wrong signature leaves 0.3.4 running" kill -0 "$old_pid"

  # ---- The good release, through "Check now": progress on the board, then the install.
  upd_control 47182 "package=slow"
  press_update_button
  check "update: Check now shows the download's progress" \
    wait_until 15 board_says "Downloading 0.3.5…"
  check "update: the downloaded release is ready to install" \
    wait_until 20 board_says "0.3.5 is ready. Restart to update."
  press_update_button
  check "update: the install ends 0.3.4" wait_until 20 process_gone "$old_pid"
  reap "$old_pid"
  check "update: 0.3.4 exits with code 0" [ $? = 0 ]
  check "update: the 0.3.5 program replaced the file" cmp -s "$upd_new" "$app/Quillboard"
  check "update: the 0.3.5 program is running, once" wait_until 10 one_process_of "$app/Quillboard"
  check "update: the 0.3.4 file kept beside it is gone once 0.3.5 runs" \
    wait_until 10 eval '[ "$(ls -A "$app")" = Quillboard ]'
  local new_pid
  new_pid=$(pids_of_exe "$app/Quillboard" | head -1)
  [ -n "$new_pid" ] && pids+=("$new_pid")
  check "update: the 0.3.5 program shows its board" wait_until 30 board_active
  check "update: the 0.3.5 program reports its version" wait_until 10 open_settings_says "Version 0.3.5"
  check "update: the clips are intact" has_clip "e2e update keep"
  [ -n "$new_pid" ] && kill "$new_pid" 2>/dev/null && wait_until 5 process_gone "$new_pid"

  # ---- An install into a folder that cannot be written (a read-only bind mount).
  app=$work/app-b
  mkdir -p "$app" && cp "$upd_old" "$app/Quillboard"
  upd_control 47182 "package=ok"
  focus_target
  start_bg "$work/upd-b.log" unshare -m sh -c 'mount --bind -o ro "$1" "$1" && exec "$1/Quillboard"' \
    sh "$app"
  local ro_pid=$last_pid
  wait_until 30 board_active
  open_settings
  press_update_button
  check "update: a read-only folder: the release is downloaded" \
    wait_until 20 board_says "0.3.5 is ready. Restart to update."
  press_update_button
  check "update: a read-only folder: the board says the install failed" \
    wait_until 20 board_says "Could not check for updates. Try again later."
  check "update: a read-only folder: 0.3.4 keeps running" kill -0 "$ro_pid"
  check "update: a read-only folder: nothing is replaced" cmp -s "$upd_old" "$app/Quillboard"
  check "update: a read-only folder: no file is left behind" \
    eval '[ "$(ls -A "$app")" = Quillboard ]'
  kill "$ro_pid" 2>/dev/null
  wait_until 5 process_gone "$ro_pid"
  kill "$server" 2>/dev/null
  wait_until 5 process_gone "$server"

  # ---- Signed releases that cannot run: one the system cannot start at all, one that ends
  # at once. 0.3.4 stays in place and running, and still the one copy later starts reach.
  local kind
  for kind in unstartable ends; do
    if [ $kind = unstartable ]; then
      printf 'not a program\n' >"$work/broken"
    else
      printf '#!/bin/sh\nexit 127\n' >"$work/broken"
    fi
    minisign -S -s "$upd_key" -m "$work/broken" -x "$work/broken.minisig" \
      -t "quillboard-desktop linux-x86_64 0.3.5" >/dev/null
    start_bg "$work/update-server-$kind.log" "$build/tests/qb_update_server" "$work/broken" \
      "$work/broken.minisig" "${upd_ports[@]}"
    server=$last_pid
    wait_until 10 grep -q ready "$work/update-server-$kind.log"
    app=$work/app-$kind
    mkdir -p "$app" && cp "$upd_old" "$app/Quillboard"
    focus_target
    start_bg "$work/upd-$kind.log" "$app/Quillboard"
    local run_pid=$last_pid
    wait_until 30 board_active
    open_settings
    press_update_button
    wait_until 20 board_says "0.3.5 is ready. Restart to update."
    press_update_button
    check "update: a release that $kind: the board says the install failed" \
      wait_until 20 board_says "Could not check for updates. Try again later."
    check "update: a release that $kind: 0.3.4 keeps running" kill -0 "$run_pid"
    check "update: a release that $kind: 0.3.4 is back in place" cmp -s "$upd_old" "$app/Quillboard"
    check "update: a release that $kind: no file is left behind" \
      eval '[ "$(ls -A "$app")" = Quillboard ]'
    # A later start hands over to the running 0.3.4 and ends with 0 (as the first copy it
    # would run on until the time-out): 0.3.4 holds the lock and the socket again.
    check "update: a release that $kind: a later start hands over to 0.3.4" \
      timeout 10 "$app/Quillboard"
    kill "$run_pid" 2>/dev/null
    wait_until 5 process_gone "$run_pid"
    kill "$server" 2>/dev/null
    wait_until 5 process_gone "$server"
  done
}
open_settings_says() { open_settings && board_says "$1"; }

if [ -z "${QB_LOOPBACK_BUILD:-}" ]; then
  echo "FAIL update cases: QB_LOOPBACK_BUILD is unset (scripts/run-tests builds it)"
  failed=$((failed + 1))
else
  # Other runs may use the loopback ports too: one at a time.
  exec {upd_lock}>/tmp/qb-loopback.lock
  flock -n "$upd_lock" || { echo "update cases: waiting for another run's loopback servers"; flock "$upd_lock"; }
  upd_run
  flock -u "$upd_lock"
  exec {upd_lock}>&-
fi
