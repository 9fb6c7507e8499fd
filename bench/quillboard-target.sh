# peerbench target for our program (see /work/shared/tools/peerbench/targets/README-targets.md).
# The program has no --version switch, so the version is given here.
: "${QB_BIN:?set QB_BIN to the built program}"
PB_APP="$QB_BIN --hidden"
PB_JSON='$XDG_DATA_HOME/com.norvexa.quillboard.desktop/state.json'
PB_VERSION=0.3.4
. "${PB_HARNESS:-/work/shared/tools/peerbench}/targets/jsonfile.sh"
