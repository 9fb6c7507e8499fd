#!/usr/bin/env bash
# The memory of the whole program (PSS and private memory, Pss_Anon, of the UI process and
# every web-engine process below it) with 200 clips of 65,000 bytes (H = 12.4 MiB of text),
# under Xvfb with openbox, against a floor measured in the same run: bench/board_floor.cpp,
# the program's own host and page, hidden, handed the same state once. Each round:
#   floor      the floor program with the same state file, settled
#   hidden     the program started --hidden, never shown
#   opened     after the board was opened by the shortcut and hidden once (before the
#              60 s update check)
#   late       75 s after start, after ten openings in all (past the update check)
# then an empty history, hidden, against the floor with an empty history; CopyQ beside it
# when it is installed. Prints every process, the medians of the rounds and the ratios
# against the goals.
#   bench/board_memory.sh <build-dir> [repeats] [NAME=VALUE ...]
# NAME=VALUE pairs go into the program's and the floor's environment (to compare the
# engine's settings). QB_TEXT=mixed writes texts in mixed case (the page then keeps
# lower-cased copies for search) instead of lower case. QB_TAB=clips opens the board on its
# clip lists (every clip drawn as an item) instead of the tiles.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
repeats=${2:-3}
shift $(($# < 2 ? $# : 2))
extra_env=("$@")
text_case=${QB_TEXT:-lower}
open_tab=${QB_TAB:-tiles}
clips=200
bytes=65000
settle=5
late_at=75  # seconds after start: past the update check at 60 s and its states
openings=10
bin=$build/Quillboard
floor_bin=${QB_FLOOR:-$build/board_floor}
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$bin" ] || { echo "board_memory: $bin is not built"; exit 1; }
[ -x "$floor_bin" ] || { echo "board_memory: $floor_bin is not built"; exit 1; }

. "$here/../tests/e2e/session.sh"
gcc -O2 -o "$work/xmeasure" "$here/xmeasure.c" -lX11 -lXtst || exit 1
gcc -O2 -o "$work/copy_burst" "$here/../tests/e2e/copy_burst.c" -lX11 || exit 1
start_session

tree() {  # tree PID: the process and all its descendants
  local c
  echo "$1"
  for c in $(pgrep -P "$1"); do tree "$c"; done
}
# pss_kib PID: "PSS private" in KiB (the private part, Pss_Anon, is the process's own data;
# the rest is mostly shared libraries, whose share depends on what else runs).
pss_kib() {
  awk '$1 == "Pss:" {t = $2} $1 == "Pss_Anon:" {a = $2} END {print t + 0, a + 0}' \
    "/proc/$1/smaps_rollup" 2>/dev/null || echo 0 0
}
# mem PID: "total private (name total/private ...)" in MiB over the tree
mem() {
  local p total=0 anon=0 parts="" v a
  for p in $(tree "$1"); do
    read -r v a < <(pss_kib "$p")
    total=$((total + v))
    anon=$((anon + a))
    parts+=" $(cut -c1-12 "/proc/$p/comm" 2>/dev/null) $((v / 1024))/$((a / 1024))"
  done
  echo "$((total / 1024)) $((anon / 1024)) ($parts )"
}
median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) {print "-"; exit}
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
range() { sort -n | awk '{v[NR] = $1} END {if (NR) printf "%s..%s", v[1], v[NR]}'; }
record() { echo "$2" | awk '{print $1}' >>"$work/$1.total"; echo "$2" | awk '{print $2}' >>"$work/$1.private"; }

# A state file after the first run (so that --hidden keeps the board hidden), with the
# history already full.
write_state() {  # write_state PATH CLIPS
  mkdir -p "$(dirname "$1")" && chmod 700 "$(dirname "$1")"
  python3 - "$1" "$2" "$bytes" "$text_case" "$open_tab" <<'EOF'
import json, sys
path, n, size, case, tab = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
clips = []
for i in range(n):
    head = f"bench clip {i} "
    body = (head + "lorem ipsum dolor sit amet %d " % i * (size // 20 + 1))[:size]
    if case == "mixed":
        body = body.title()
    clips.append({"clientId": f"bench{i:03d}", "text": body, "createdAt": 1700000000000 + i,
                  "deviceName": "bench", "deviceId": "desk-benchbenchbenchbench"})
clips.reverse()
s = {"deviceId": "desk-benchbenchbenchbench", "token": "", "email": "", "cursor": 0,
     "clips": clips, "tiles": [],
     "settings": {"autoCopyIncoming": True, "syncEnabled": True, "launchAtStartup": True,
                  "hotkey": "Ctrl+Shift+Z", "language": "en", "tilesView": "tiles",
                  "openTab": tab, "settingsRev": 2, "autoUpdate": True, "pinEnabled": False,
                  "pinLockMinutes": 5, "background": "light", "tutorialDone": True},
     "firstRunDone": True, "pinHash": "", "pinSalt": "", "pinFails": 0, "pinBlockedUntil": 0}
open(path, "w").write(json.dumps(s, separators=(",", ":")))
EOF
  chmod 600 "$1"
}
state_file() { echo "$XDG_DATA_HOME/com.norvexa.quillboard.desktop/state.json"; }

floor() {  # floor CLIPS: the floor's memory, settled
  local f
  use_home "floor-$1-$RANDOM"
  f=$HOME/state.json
  write_state "$f" "$1"
  start_bg "$work/floor.log" env "${extra_env[@]}" "$floor_bin" "$f"
  local pid=$last_pid
  sleep "$settle"
  mem "$pid"
  kill "$pid"
  wait "$pid" 2>/dev/null
}

open_once() {  # open_once: the shortcut -> board mapped and active, in ms; then hidden
  local t
  focus_target
  t=$("$work/xmeasure" key-window ctrl+shift+z "$board") || t=timeout
  sleep 0.5
  xdotool key Escape
  wait_until 5 board_hidden
  echo "$t"
}

: >"$work/first.ms" >"$work/later.ms"
for r in $(seq "$repeats"); do
  f=$(floor "$clips")
  echo "run $r floor:   $f MiB"
  record floor "$f"

  use_home "home-$r"
  write_state "$(state_file)" "$clips"
  focus_target
  started=$SECONDS
  start_bg "$work/qb-$r.log" env "${extra_env[@]}" "$bin" --hidden
  qb_pid=$last_pid
  wait_until 30 board_id || { echo "board_memory: no board window"; exit 1; }
  board=$(board_id)
  sleep "$settle"
  m=$(mem "$qb_pid")
  echo "run $r hidden:  $m MiB"
  record hidden "$m"
  first=$(open_once)
  echo "$first" >>"$work/first.ms"
  sleep "$settle"
  m=$(mem "$qb_pid")
  echo "run $r opened:  $m MiB (first opening $first ms)"
  record opened "$m"
  for _ in $(seq 2 "$openings"); do
    open_once >>"$work/later.ms"
    # The last openings wait for the update check to be past.
    left=$((late_at - (SECONDS - started)))
    [ "$left" -gt 20 ] && sleep 4
  done
  left=$((late_at - (SECONDS - started)))
  [ "$left" -gt 0 ] && sleep "$left"
  m=$(mem "$qb_pid")
  echo "run $r late:    $m MiB ($((SECONDS - started)) s after start, $openings openings)"
  record late "$m"
  kill "$qb_pid"
  wait "$qb_pid" 2>/dev/null
done

# An empty history, hidden, against the floor with nothing in it.
f=$(floor 0)
echo "empty floor:    $f MiB"
record empty_floor "$f"
use_home "home-empty"
write_state "$(state_file)" 0
start_bg "$work/qb-empty.log" env "${extra_env[@]}" "$bin" --hidden
qb_pid=$last_pid
wait_until 30 board_id
sleep "$settle"
m=$(mem "$qb_pid")
echo "empty hidden:   $m MiB"
record empty "$m"
kill "$qb_pid"
wait "$qb_pid" 2>/dev/null

if command -v copyq >/dev/null; then
  use_home copyq
  start_bg "$work/copyq.log" copyq
  copyq_pid=$last_pid
  wait_until 20 copyq count
  "$work/copy_burst" "$clips" "$bytes" 100 2 >"$work/burst.log" 2>&1
  sleep "$settle"
  m=$(mem "$copyq_pid")
  echo "copyq:          $m MiB ($(copyq count 2>/dev/null) items)"
  record copyq "$m"
  copyq exit >/dev/null 2>&1
  wait "$copyq_pid" 2>/dev/null
fi

med() { median <"$work/$1"; }
h=$(python3 -c "print(round($clips * $bytes / 1048576, 1))")
printf '\nsummary [%s] %s case, opening on %s, H = %s MiB; medians of %s rounds (total PSS / private MiB):\n' \
  "${extra_env[*]:-defaults}" "$text_case" "$open_tab" "$h" "$repeats"
for k in floor hidden opened late empty_floor empty copyq; do
  [ -s "$work/$k.total" ] || continue
  printf '  %-12s %6s / %-6s (totals %s)\n' "$k" "$(med $k.total)" "$(med $k.private)" \
    "$(range <"$work/$k.total")"
done
printf '  first opening %s ms (%s), later openings %s ms (%s)\n' \
  "$(med first.ms)" "$(range <"$work/first.ms")" "$(med later.ms)" "$(range <"$work/later.ms")"
python3 - "$h" "$(med floor.total)" "$(med floor.private)" "$(med opened.total)" \
  "$(med opened.private)" "$(med late.total)" "$(med late.private)" "$(med first.ms)" \
  "$(med later.ms)" "$(med empty.total)" "$(med empty_floor.total)" <<'EOF'
import sys
h, ft, fp, ot, op, lt, lp, first, later, et, eft = (float(x) if x not in ("-", "timeout") else float("nan") for x in sys.argv[1:])
def goal(name, value, limit, text):
    print(f"  {'met    ' if value <= limit else 'NOT met'} {name}: {text}")
goal("private after one opening", op, fp + 1.2 * h, f"{op:.0f} MiB <= floor {fp:.0f} + 1.2 H = {fp + 1.2 * h:.0f} (floor + {(op - fp) / h:.2f} H)")
goal("total after one opening", ot / ft, 1.15, f"{ot:.0f} / floor {ft:.0f} = {ot / ft:.2f}x <= 1.15x")
goal("no growth, total", lt / ot, 1.10, f"late {lt:.0f} / opened {ot:.0f} = {lt / ot:.2f}x <= 1.10x")
goal("no growth, private", lp / op, 1.10, f"late {lp:.0f} / opened {op:.0f} = {lp / op:.2f}x <= 1.10x")
goal("first opening", first, 60, f"{first:.0f} ms <= 60 ms")
goal("later openings", later, 40, f"{later:.0f} ms <= 40 ms")
goal("empty history, hidden", et / eft, 1.05, f"{et:.0f} / empty floor {eft:.0f} = {et / eft:.2f}x <= 1.05x")
EOF
