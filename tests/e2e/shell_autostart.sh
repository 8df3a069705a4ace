#!/bin/bash
# The autostart entry of a program whose name has spaces and non-ASCII letters: it appears
# with EX_Autostartonboot, its Exec starts the program, and it goes when a new build of the
# program turns the option off.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/web" "#2080a0"
name="Auto 演示.exe"
entry="$E2E_HOME/.config/autostart/Auto 演示.desktop"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Autostart Window","EX_Init_Width":500,"EX_init_Height":400,
  "EX_Autostartonboot":true,"EX_Language_ID":2}' "$name")

e2e_start autostart "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Autostart Window" 30) || e2e_fail "no window titled 'Autostart Window'"
[[ -f "$entry" ]] || e2e_fail "no autostart entry: $(ls -la "$E2E_HOME/.config/autostart" 2>&1)"
grep -qx "Exec=\"$program\"" "$entry" || e2e_fail "Exec does not name the program: $(cat "$entry")"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"

# The entry starts the program as a desktop session would (no session bus here: none is
# started for the launch either).
E2E_EXTRA_ENV="DBUS_SESSION_BUS_ADDRESS=unix:path=$E2E_TMP/no-bus" e2e_start launch gio launch "$entry"
wid=$(e2e_wait_window "Autostart Window" 30) || e2e_fail "the entry's Exec did not start the program"
pid=$(xdotool getwindowpid "$wid")
wmctrl -i -c "$wid"
for i in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
! kill -0 "$pid" 2>/dev/null || e2e_fail "the program started by the entry did not close"

# A new build without the option: its first start deletes the entry.
cp "$program" "$E2E_TMP/old-build"
off=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Autostart Window","EX_Init_Width":500,"EX_init_Height":400,
  "EX_Autostartonboot":false,"EX_Language_ID":2}' "$name")
[[ "$off" == "$program" ]] || e2e_fail "the new build went to $off"
e2e_start autostart-off "$off"
pid=$E2E_PID
wid=$(e2e_wait_window "Autostart Window" 30) || e2e_fail "the new build did not start"
[[ ! -e "$entry" ]] || e2e_fail "the entry stayed: $(cat "$entry")"
e2e_close "$wid" "$pid"
e2e_log "PASS"
