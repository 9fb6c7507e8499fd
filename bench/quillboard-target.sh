# peerbench target for our program (see targets/README-targets.md in the harness).
# The program has no --version switch, so the version is given here.
: "${QB_BIN:?set QB_BIN to the built program}"
PB_APP="$QB_BIN --hidden"
PB_JSON='$XDG_DATA_HOME/com.norvexa.quillboard.desktop/state.json'
PB_VERSION=0.3.4
# desktop_bench.sh sets PB_HARNESS; the harness sits beside the checkout otherwise.
. "${PB_HARNESS:-$(dirname "${BASH_SOURCE[0]}")/../../shared/tools/peerbench}/targets/jsonfile.sh"

# A state file after the first run, so that "--hidden" keeps the board in the tray as a
# log-on start does (a first run shows the board whatever the arguments).
t_prepare() {
  local dir=$XDG_DATA_HOME/com.norvexa.quillboard.desktop
  mkdir -p "$dir"
  chmod 700 "$dir"
  printf '%s' '{"deviceId":"desk-benchbenchbenchbench","token":"","email":"","cursor":0,"clips":[],"tiles":[],"settings":{"autoCopyIncoming":true,"syncEnabled":true,"launchAtStartup":true,"hotkey":"Ctrl+Shift+Z","language":"en","tilesView":"tiles","openTab":"tiles","settingsRev":2,"autoUpdate":true,"pinEnabled":false,"pinLockMinutes":5,"background":"light","tutorialDone":true},"firstRunDone":true,"pinHash":"","pinSalt":"","pinFails":0,"pinBlockedUntil":0}' >"$dir/state.json"
  chmod 600 "$dir/state.json"
}
