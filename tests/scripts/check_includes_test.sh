#!/usr/bin/env bash
# The include check passes on the tree as it is and fails, naming the include
# and printing the table, on an include that points up from each layer.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
check=$top/scripts/check-includes
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

if ! out=$("$check" "$top/src" 2>&1); then
  echo "FAIL: the tree itself does not pass:"
  echo "$out"
  failed=1
fi

# file to plant in | include that points up
cases=(
  "base/fatal.h|board/model.h"
  "platform/platform.h|board/shared.h"
  "platform/linux/util.h|app/commands.h"
  "platform/windows/win.h|platform/linux/lx.h"
  "board/model.h|desktop/tray.h"
  "board/shared.h|platform/linux/lx.h"
  "desktop/tray.h|account/api.h"
  "account/api.h|app/commands.h"
  "account/api.cpp|platform/windows/http.h"
  "account/http_transport_win.cpp|platform/linux/util.h"
)
for c in "${cases[@]}"; do
  file=${c%%|*}
  include=${c#*|}
  rm -rf "$work/src"
  cp -r "$top/src" "$work/src"
  [ -f "$work/src/$file" ] || { echo "FAIL: no $file to plant in"; failed=1; continue; }
  echo "#include \"$include\"" >>"$work/src/$file"
  if out=$("$check" "$work/src" 2>&1); then
    echo "FAIL: $include in $file passed the check"
    failed=1
  elif ! grep -q "src/$file:[0-9]* includes \"$include\"" <<<"$out" ||
    ! grep -q "may include of ours" <<<"$out"; then
    echo "FAIL: the message for $include in $file names neither it nor the table:"
    echo "$out"
    failed=1
  fi
done

# Includes that are allowed stay allowed.
rm -rf "$work/src"
cp -r "$top/src" "$work/src"
echo '#include "board/store.h"' >>"$work/src/desktop/tray.h"
echo '#include "platform/host.h"' >>"$work/src/desktop/tray.h"
echo '#include "app/commands.h"' >>"$work/src/main.cpp"
echo '#include "platform/windows/win.h"' >>"$work/src/board/store_files_win.cpp"
if ! out=$("$check" "$work/src" 2>&1); then
  echo "FAIL: allowed includes were refused:"
  echo "$out"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "check-includes: all cases passed"
exit $failed
