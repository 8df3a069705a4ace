#!/usr/bin/env bash
# EX_SingleInstance under GNOME's compositor (mutter, headless, no X11) with a keyboard (a
# RemoteDesktop session's virtual one, mutter_input.py): a second start passes the activation
# token its launcher got (XDG_ACTIVATION_TOKEN, from a stand-in launcher that asks mutter for
# one as a dock does: launcher_token) to the first instance over the session bus, and the
# first instance's minimised window comes back with the focus. A second start without a
# token ends with 0 as well; mutter then leaves the window where it is.
source "$(dirname "$0")/lib_wayland.sh"
wl_begin "$@"
LAUNCHER="$E2E_BUILD/tests/wayland/launcher_token"
[[ -x "$LAUNCHER" ]] || e2e_fail "build tests/wayland/launcher_token first"
wl_mutter

wl_bg input /usr/bin/python3 "$(dirname "$0")/mutter_input.py"
for _ in $(seq 1 100); do grep -q ready "$E2E_TMP/input.log" && break; sleep 0.1; done
grep -q ready "$E2E_TMP/input.log" || e2e_fail "no RemoteDesktop keyboard: $(cat "$E2E_TMP/input.log")"

focus() {  # <active|inactive> <seconds> : waits for the window's focus state
  local i got
  for ((i = 0; i < $2 * 3; i++)); do
    got=$(wl_atspi active "Vela Activation" 1 || true)
    [[ "$got" == "$1" ]] && return 0
    sleep 0.3
  done
  return 1
}

e2e_page "$E2E_TMP/web" "#406080"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_SingleInstance":true,"EX_Title_String":"Vela Activation",
  "EX_Minimize_to_Tray_on_Close":true,"EX_Language_ID":2}' Activation)
wl_start first "$program"
first=$E2E_PID
focus active 30 || e2e_fail "the first window never had the focus: $(tail -n 20 "$E2E_TMP/first.log")"
# No tray host runs: closing minimises the window.
[[ $(wl_atspi close "Vela Activation" 10) == closed ]] || e2e_fail "no close button"
focus inactive 10 || e2e_fail "the window kept the focus after it was minimised"

# The launcher: its window takes the focus, and it asks mutter for a token for the next start.
wl_bg launcher "$LAUNCHER"
token=""
for _ in $(seq 1 100); do
  token=$(grep -v '^launcher_token:' "$E2E_TMP/launcher.log" | head -n 1 || true)
  [[ -n "$token" ]] && break
  sleep 0.1
done
[[ -n "$token" ]] || e2e_fail "the launcher got no token: $(cat "$E2E_TMP/launcher.log")"
e2e_log "launcher token: $token"

# Without a token the second start still reaches the instance (exit 0); mutter does not let
# the window take the focus from the launcher.
wl_start plain "$program"
e2e_wait_exit "$E2E_PID" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "the start without a token ended with $E2E_RC: $(tail -n 20 "$E2E_TMP/plain.log")"
if focus active 3; then
  e2e_log "this compositor let the window come forward without a token"
fi

# With the launcher's token the window comes back and has the focus.
WL_EXTRA_ENV="XDG_ACTIVATION_TOKEN=$token" wl_start second "$program"
e2e_wait_exit "$E2E_PID" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "the second start ended with $E2E_RC: $(tail -n 20 "$E2E_TMP/second.log")"
focus active 20 || e2e_fail "the window did not come back with the launcher's token: $(tail -n 20 "$E2E_TMP/first.log")"
kill -0 "$first" 2>/dev/null || e2e_fail "the first instance is gone"
e2e_log "PASS"
