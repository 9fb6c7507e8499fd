#!/usr/bin/env bash
# The end-to-end tests' default browser (registered for http and https in the test's
# own XDG folders): headless Chromium, so the real sign-in page runs its script.
# Its pid goes to $QB_E2E_BROWSER_PIDS, so the test ends it; its profile lives under
# $QB_E2E_BROWSER_HOME.
echo $$ >>"${QB_E2E_BROWSER_PIDS:?}"
flags=(--headless=new --disable-gpu --no-first-run --no-default-browser-check
  --disable-extensions --disable-background-networking --disable-sync
  --user-data-dir="${QB_E2E_BROWSER_HOME:?}/profile-$$")
# Chromium refuses to run as root inside its sandbox.
[ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
exec chromium "${flags[@]}" "$@"
