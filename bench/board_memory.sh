#!/usr/bin/env bash
# The memory of the whole program (PSS of the UI process and every web-engine process
# below it) with 200 clips of 65,000 bytes, under Xvfb with openbox: hidden and never
# shown, then after the board has been opened by the shortcut and hidden once; beside it
# the shortcut -> board mapped and focused time, the first opening and the later ones.
#   bench/board_memory.sh <build-dir> [repeats] [opens] [NAME=VALUE ...]
# NAME=VALUE pairs go into the program's environment (to compare the engine's settings).
# QB_FILL=copy fills the history through the clipboard (as the peer harness does) instead
# of a state file written before the start; QB_PEER=copyq also measures CopyQ filled the
# same way, in the same session.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
repeats=${2:-3}
opens=${3:-5}
shift $(($# < 3 ? $# : 3))
extra_env=("$@")
fill=${QB_FILL:-file}
clips=200
bytes=65000
settle=5
bin=$build/Quillboard
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$bin" ] || { echo "board_memory: $bin is not built"; exit 1; }

. "$here/../tests/e2e/session.sh"
gcc -O2 -o "$work/xmeasure" "$here/xmeasure.c" -lX11 -lXtst || exit 1
gcc -O2 -o "$work/copy_burst" "$here/../tests/e2e/copy_burst.c" -lX11 || exit 1
start_session

tree() {  # tree PID: the process and all its descendants
  local c
  echo "$1"
  for c in $(pgrep -P "$1"); do tree "$c"; done
}
# pss_kib PID: "PSS anonymous-PSS" in KiB (the anonymous part is the program's own data;
# the rest is mostly shared libraries, whose share depends on what else runs).
pss_kib() {
  awk '$1 == "Pss:" {t = $2} $1 == "Pss_Anon:" {a = $2} END {print t + 0, a + 0}' \
    "/proc/$1/smaps_rollup" 2>/dev/null || echo 0 0
}
# mem PID: "total MiB (name MiB/anonymous MiB ...)" over the tree
mem() {
  local p total=0 anon=0 parts="" v a
  for p in $(tree "$1"); do
    read -r v a < <(pss_kib "$p")
    total=$((total + v))
    anon=$((anon + a))
    parts+=" $(cut -c1-12 "/proc/$p/comm" 2>/dev/null) $((v / 1024))/$((a / 1024))"
  done
  echo "$((total / 1024)) ($parts; anonymous $((anon / 1024)) )"
}
median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) {print "-"; exit}
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
range() { sort -n | awk '{v[NR] = $1} END {if (NR) printf "%s..%s", v[1], v[NR]}'; }

# A state file after the first run (so that --hidden keeps the board hidden), with the
# history already full.
write_state() {
  local dir=$XDG_DATA_HOME/com.norvexa.quillboard.desktop
  mkdir -p "$dir" && chmod 700 "$dir"
  python3 - "$dir/state.json" "$1" "$bytes" <<'EOF'
import json, sys
path, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
clips = []
for i in range(n):
    head = f"bench clip {i} "
    body = (head + "lorem ipsum dolor sit amet %d " % i * (size // 20 + 1))[:size]
    clips.append({"clientId": f"bench{i:03d}", "text": body, "createdAt": 1700000000000 + i,
                  "deviceName": "bench", "deviceId": "desk-benchbenchbenchbench"})
clips.reverse()
s = {"deviceId": "desk-benchbenchbenchbench", "token": "", "email": "", "cursor": 0,
     "clips": clips, "tiles": [],
     "settings": {"autoCopyIncoming": True, "syncEnabled": True, "launchAtStartup": True,
                  "hotkey": "Ctrl+Shift+Z", "language": "en", "tilesView": "tiles",
                  "openTab": "tiles", "settingsRev": 2, "autoUpdate": True, "pinEnabled": False,
                  "pinLockMinutes": 5, "background": "light", "tutorialDone": True},
     "firstRunDone": True, "pinHash": "", "pinSalt": "", "pinFails": 0, "pinBlockedUntil": 0}
open(path, "w").write(json.dumps(s, separators=(",", ":")))
EOF
  chmod 600 "$dir/state.json"
}

fill_by_copies() {  # fill_by_copies: 200 copies, slow enough for any history to read each
  "$work/copy_burst" "$clips" "$bytes" 100 2 >"$work/burst.log" 2>&1
}

: >"$work/first.txt" >"$work/later.txt" >"$work/hidden.txt" >"$work/after.txt"
for r in $(seq "$repeats"); do
  use_home "home-$r"
  if [ "$fill" = copy ]; then write_state 0; else write_state "$clips"; fi
  focus_target
  start_bg "$work/qb-$r.log" env "${extra_env[@]}" "$bin" --hidden
  qb_pid=$last_pid
  wait_until 30 board_id || { echo "board_memory: no board window"; exit 1; }
  board=$(board_id)
  [ "$fill" = copy ] && fill_by_copies
  sleep "$settle"
  hidden=$(mem "$qb_pid")
  focus_target
  first=$("$work/xmeasure" key-window ctrl+shift+z "$board") || first=timeout
  sleep 1
  xdotool key Escape
  wait_until 5 board_hidden || { echo "board_memory: the board did not hide"; exit 1; }
  sleep "$settle"
  after=$(mem "$qb_pid")
  : >"$work/open-$r.txt"
  for _ in $(seq "$opens"); do
    focus_target
    "$work/xmeasure" key-window ctrl+shift+z "$board" >>"$work/open-$r.txt"
    sleep 0.5
    xdotool key Escape
    wait_until 5 board_hidden
  done
  sleep "$settle"
  again=$(mem "$qb_pid")
  later=$(median <"$work/open-$r.txt")
  n=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["clips"]))' "$state" 2>/dev/null)
  echo "run $r: ${n:-?} clips; hidden $hidden MiB | opened+hidden $after MiB | after $opens more $again MiB | first open $first ms, later median $later ms"
  echo "${hidden%% *}" >>"$work/hidden.txt"
  echo "${after%% *}" >>"$work/after.txt"
  echo "$first" >>"$work/first.txt"
  cat "$work/open-$r.txt" >>"$work/later.txt"
  kill "$qb_pid"
  wait "$qb_pid" 2>/dev/null
done
printf 'summary [%s] fill=%s: PSS hidden %s MiB (%s), opened+hidden %s MiB (%s); first open %s ms (%s), later opens %s ms (%s)\n' \
  "${extra_env[*]:-defaults}" "$fill" \
  "$(median <"$work/hidden.txt")" "$(range <"$work/hidden.txt")" \
  "$(median <"$work/after.txt")" "$(range <"$work/after.txt")" \
  "$(median <"$work/first.txt")" "$(range <"$work/first.txt")" \
  "$(median <"$work/later.txt")" "$(range <"$work/later.txt")"

if [ "${QB_PEER:-}" = copyq ] && command -v copyq >/dev/null; then
  : >"$work/copyq.txt"
  for r in $(seq "$repeats"); do
    use_home "copyq-$r"
    start_bg "$work/copyq-$r.log" copyq
    copyq_pid=$last_pid
    wait_until 20 copyq count
    fill_by_copies
    sleep "$settle"
    m=$(mem "$copyq_pid")
    echo "copyq run $r: $(copyq count 2>/dev/null) items, PSS $m MiB"
    echo "${m%% *}" >>"$work/copyq.txt"
    copyq exit >/dev/null 2>&1
    wait "$copyq_pid" 2>/dev/null
  done
  printf 'summary CopyQ: PSS %s MiB (%s)\n' "$(median <"$work/copyq.txt")" "$(range <"$work/copyq.txt")"
fi
