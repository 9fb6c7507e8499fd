#!/usr/bin/env bash
# A burst of copies while the board is hidden, then the same burst while it is open, under
# Xvfb with openbox: how many copies the program read (and so recorded), and the peak
# resident and proportional memory of its web process and of the program itself.
#   bench/burst_bench.sh <build-dir> [copies] [bytes] [interval-ms]
# The defaults are 2,000 copies of 65,000 bytes, 10 ms apart.
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
copies=${2:-2000}
bytes=${3:-65000}
interval=${4:-10}
bin=$build/Quillboard
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$bin" ] || { echo "burst_bench: $bin is not built"; exit 1; }

. "$here/../tests/e2e/session.sh"
gcc -O2 -o "$work/copy_burst" "$here/../tests/e2e/copy_burst.c" -lX11 || exit 1
start_session

kib() {  # kib PID FIELD: a field of smaps_rollup (Rss, Pss) in KiB; 0 when gone
  awk -v f="$2:" '$1 == f {print $2; found = 1} END {if (!found) print 0}' \
    "/proc/$1/smaps_rollup" 2>/dev/null || echo 0
}
web_process() { pgrep -P "$qb_pid" -f WebKitWebProcess | head -1; }

# burst NAME: runs the burst, sampling memory every 100 ms until the copier ends.
burst() {
  local name=$1 web peak_web_rss=0 peak_web_pss=0 peak_ui_rss=0 v
  web=$(web_process)
  start_bg "$work/burst-$name.log" "$work/copy_burst" "$copies" "$bytes" "$interval" 5
  local burster=$last_pid
  while ! process_gone "$burster"; do
    v=$(kib "$web" Rss); [ "$v" -gt "$peak_web_rss" ] && peak_web_rss=$v
    v=$(kib "$web" Pss); [ "$v" -gt "$peak_web_pss" ] && peak_web_pss=$v
    v=$(kib "$qb_pid" Rss); [ "$v" -gt "$peak_ui_rss" ] && peak_ui_rss=$v
    sleep 0.1
  done
  wait "$burster" 2>/dev/null
  printf '%-12s %s  web process peak RSS %d MiB, PSS %d MiB; program peak RSS %d MiB; after: web RSS %d MiB\n' \
    "$name" "$(grep '^read' "$work/burst-$name.log")" $((peak_web_rss / 1024)) \
    $((peak_web_pss / 1024)) $((peak_ui_rss / 1024)) $(($(kib "$web" Rss) / 1024))
}

focus_target
start_bg "$work/qb.log" "$bin"
qb_pid=$last_pid
wait_until 30 board_active || { echo "burst_bench: the board did not appear"; exit 1; }
wait_until 20 tutorial_ended
board_hidden || xdotool key Escape
wait_until 5 board_hidden

echo "== $copies copies of $bytes bytes, $interval ms apart"
burst "hidden"
focus_target && xdotool key ctrl+shift+z && wait_until 5 board_active ||
  { echo "burst_bench: the board did not open"; exit 1; }
burst "open"
board_mapped && echo "the board stayed open" || echo "the board was hidden during the burst"
kill "$qb_pid"
