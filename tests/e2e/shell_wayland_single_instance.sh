#!/usr/bin/env bash
# EX_SingleInstance in a Wayland session (weston headless, no X11): a second start brings the
# first instance's window back (here hidden into a tray, a stand-in watcher on the private
# bus) over the session bus and ends with 0; an instance that was killed does not stop the
# next start.
source "$(dirname "$0")/lib_wayland.sh"
wl_begin "$@"
wl_weston

touch "$E2E_TMP/bind.log" && chmod 666 "$E2E_TMP/bind.log"
wl_bg portal /usr/bin/python3 "$(dirname "$0")/fake_portal.py" "$E2E_TMP/bind.log"
for _ in $(seq 1 50); do grep -q ready "$E2E_TMP/portal.log" 2>/dev/null && break; sleep 0.1; done
wl_as_user gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop \
  --method run.vela.TestPortal.SetWatcher true >/dev/null || e2e_fail "no stand-in tray watcher"

wait_state() {  # <visible|hidden>
  e2e_until 10 window_is "$1" || e2e_fail "window is $STATE, expected $1"
}
window_is() {
  STATE=$(wl_atspi state "Vela Single" 1 || true)
  [[ "$STATE" == "$1" || ("$1" == hidden && "$STATE" == missing) ]]
}

e2e_page "$E2E_TMP/web" "#808000"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_SingleInstance":true,"EX_Title_String":"Vela Single",
  "EX_Minimize_to_Tray_on_Close":true,"EX_Language_ID":2}' Single)
wl_start first "$program"
first=$E2E_PID
wait_state visible
[[ $(wl_atspi close "Vela Single" 10) == closed ]] || e2e_fail "no close button"
wait_state hidden

wl_start second "$program"
e2e_wait_exit "$E2E_PID" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "the second start ended with $E2E_RC: $(tail -n 20 "$E2E_TMP/second.log")"
wait_state visible
kill -0 "$first" 2>/dev/null || e2e_fail "the first instance is gone"

# A killed instance leaves its registration behind; the next start runs.
kill -9 "$first"
e2e_wait_exit "$first" 10
wl_start third "$program"
wait_state visible
sleep 1
kill -0 "$E2E_PID" 2>/dev/null || e2e_fail "the start after a killed instance ended: $(tail -n 20 "$E2E_TMP/third.log")"
e2e_log "PASS"
