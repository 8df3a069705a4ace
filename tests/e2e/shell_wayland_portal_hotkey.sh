#!/usr/bin/env bash
# Under Wayland (weston headless, no Xwayland) the global hot key goes through the desktop
# portal's GlobalShortcuts, here a stand-in on the private session bus (fake_portal.py):
# BindShortcuts carries the option's combination as the preferred trigger and a description
# in the program's language; the portal's Activated toggles the window; an Activated sent by
# another client of the bus is ignored; a refusing portal leaves the program running without
# a hot key, with one line in its output. Closing with EX_Minimize_to_Tray_on_Close while a
# tray host runs hides the window into the StatusNotifierItem (its activation brings it back,
# its secondary activation and scrolling do nothing); without any tray host the window stays
# mapped. When the portal restarts, the program makes its session and binds again; the
# session's handle token is the same at every start of the program (no process id in it).
source "$(dirname "$0")/lib_wayland.sh"
wl_begin "$@"
wl_weston

portal() { wl_as_user gdbus call --session --dest org.freedesktop.portal.Desktop \
  --object-path /org/freedesktop/portal/desktop --method "run.vela.TestPortal.$1" "${@:2}" >/dev/null; }
start_portal() {  # [refuse] : a fresh stand-in portal and an empty bind.log
  rm -f "$E2E_TMP/bind.log"
  touch "$E2E_TMP/bind.log" && chmod 666 "$E2E_TMP/bind.log"
  run_portal "$@"
}
run_portal() {  # [refuse] : the stand-in portal, appending to bind.log
  wl_bg portal /usr/bin/python3 "$(dirname "$0")/fake_portal.py" "$E2E_TMP/bind.log" "$@"
  PORTAL_PID=$WL_BG_PID
  local i
  for i in $(seq 1 50); do grep -q ready "$E2E_TMP/portal.log" && return 0; sleep 0.1; done
  e2e_fail "the stand-in portal did not start: $(cat "$E2E_TMP/portal.log")"
}
# session_token <bind.log line> : the last element of the session's object path, the handle
# token the program chose.
session_token() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])["session"].rsplit("/", 1)[1])' "$1"; }
wait_state() {  # <title> <visible|hidden> : hidden also when the frame left the tree
  local i got
  for i in $(seq 1 20); do
    got=$(wl_atspi state "$1" 1 || true)
    [[ "$got" == "$2" || ("$2" == hidden && "$got" == missing) ]] && return 0
    sleep 0.3
  done
  e2e_fail "window '$1' is $got, expected $2"
}

start_portal
portal SetWatcher true
e2e_page "$E2E_TMP/web" "#2080c0"
HOTKEY=$((0x4000 | 0x8000 | 0x58))  # Ctrl + Alt + X
app=$(e2e_pack "$E2E_TMP/web" "{\"EX_Title_String\": \"Portal Test\", \"EX_Language_ID\": 1,
  \"EX_Hotkey\": $HOTKEY, \"EX_Minimize_to_Tray_on_Close\": true}" PortalTest)
wl_start portal-test "$app"
PROGRAM=$E2E_PID

for _ in $(seq 1 100); do [[ -s "$E2E_TMP/bind.log" ]] && break; sleep 0.2; done
bind=$(head -n 1 "$E2E_TMP/bind.log")
[[ -n "$bind" ]] || e2e_fail "no BindShortcuts request: $(tail -n 20 "$E2E_TMP/portal-test.log")"
e2e_log "BindShortcuts: $bind"
python3 - "$bind" "$HOTKEY" <<'PY' || e2e_fail "the BindShortcuts request is not as expected"
import json, sys
entry = json.loads(sys.argv[1])
assert entry["shortcuts"] == [["hotkey-" + sys.argv[2],
                               {"description": "显示或隐藏主窗口", "preferred_trigger": "CTRL+ALT+x"}]], entry
PY
wait_state "Portal Test" visible

portal Activate "hotkey-$HOTKEY"
wait_state "Portal Test" hidden
portal Activate "hotkey-$HOTKEY"
wait_state "Portal Test" visible

# Another client of the bus sends the same signal for the same session: not the portal.
session=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["session"])' "$bind")
wl_as_user gdbus emit --session --object-path /org/freedesktop/portal/desktop \
  --signal org.freedesktop.portal.GlobalShortcuts.Activated "objectpath '$session'" "'hotkey-$HOTKEY'" \
  "uint64 0" "@a{sv} {}" >/dev/null
sleep 1
wait_state "Portal Test" visible

# The portal restarts: its name gets a new owner, the program makes its session again and
# binds again, and presses of the new portal reach it.
token=$(session_token "$bind")
[[ "$token" != *"$PROGRAM"* ]] || e2e_fail "the session's handle token holds the process id: $token"
kill "$PORTAL_PID"
wait "$PORTAL_PID" 2>/dev/null || true
run_portal
portal SetWatcher true
for _ in $(seq 1 100); do [[ $(wc -l <"$E2E_TMP/bind.log") -ge 2 ]] && break; sleep 0.2; done
[[ $(wc -l <"$E2E_TMP/bind.log") -ge 2 ]] ||
  e2e_fail "no BindShortcuts after the portal restarted: $(tail -n 20 "$E2E_TMP/portal-test.log")"
rebind=$(sed -n 2p "$E2E_TMP/bind.log")
e2e_log "BindShortcuts after the restart: $rebind"
python3 - "$bind" "$rebind" <<'PY' || e2e_fail "the binding after the restart is not the first one's"
import json, sys
first, again = (json.loads(a) for a in sys.argv[1:])
assert again["shortcuts"] == first["shortcuts"], again
assert again["session"].rsplit("/", 1)[1] == first["session"].rsplit("/", 1)[1], again
PY
portal Activate "hotkey-$HOTKEY"
wait_state "Portal Test" hidden
portal Activate "hotkey-$HOTKEY"
wait_state "Portal Test" visible
e2e_log "the portal restarted: bound again, presses arrive"

# Closing to the tray: hidden while a tray host runs, minimised (still mapped) without one.
# The tray icon is the StatusNotifierItem: its secondary activation and the scroll wheel do
# nothing, its activation brings the window back.
[[ $(wl_atspi close "Portal Test" 10) == closed ]] || e2e_fail "no close button"
wait_state "Portal Test" hidden
item=(--dest "org.kde.StatusNotifierItem-$PROGRAM-1" --object-path /StatusNotifierItem)
for _ in $(seq 1 50); do
  wl_as_user gdbus call --session "${item[@]}" --method org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierItem Status 2>/dev/null | grep -q Active && break
  sleep 0.2
done
wl_as_user gdbus call --session "${item[@]}" --method org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null ||
  e2e_fail "no StatusNotifierItem on the bus"
id=$(wl_as_user gdbus call --session "${item[@]}" --method org.freedesktop.DBus.Properties.Get \
  org.kde.StatusNotifierItem Id)
[[ "$id" == "(<'run.vela.PortalTest'>,)" ]] || e2e_fail "the item's id is not the application id: $id"
wl_as_user gdbus call --session "${item[@]}" --method org.kde.StatusNotifierItem.Scroll 3 vertical >/dev/null
sleep 1
wait_state "Portal Test" hidden
wl_as_user gdbus call --session "${item[@]}" --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
wait_state "Portal Test" visible
[[ $(wl_atspi close "Portal Test" 10) == closed ]] || e2e_fail "no close button"
wait_state "Portal Test" hidden
portal Activate "hotkey-$HOTKEY"
wait_state "Portal Test" visible
portal SetWatcher false
[[ $(wl_atspi close "Portal Test" 10) == closed ]] || e2e_fail "no close button"
sleep 1
kill -0 "$PROGRAM" 2>/dev/null || e2e_fail "the program ended on a close to the tray"
wait_state "Portal Test" visible
e2e_log "without a tray host the closed window stays mapped"

# A portal that refuses: no hot key, one line, the program runs on.
kill "$PROGRAM" "$PORTAL_PID"
wait "$PROGRAM" "$PORTAL_PID" 2>/dev/null || true
start_portal refuse
wl_start refused "$app"
for _ in $(seq 1 100); do grep -q "no global hot key" "$E2E_TMP/refused.log" && break; sleep 0.2; done
[[ $(grep -c "no global hot key" "$E2E_TMP/refused.log") == 1 ]] ||
  e2e_fail "expected one line about the refused hot key: $(tail -n 20 "$E2E_TMP/refused.log")"
# The second start of the same program asks for the same session handle token, so a desktop
# that files assigned keys under it finds them again.
again=$(session_token "$(head -n 1 "$E2E_TMP/bind.log")")
[[ "$again" == "$token" ]] || e2e_fail "the session handle token changed between starts: $token, then $again"
e2e_log "the same session handle token at both starts: $token"
wait_state "Portal Test" visible
kill -0 "$E2E_PID" 2>/dev/null || e2e_fail "the program ended after the refusal"
e2e_log "PASS"
