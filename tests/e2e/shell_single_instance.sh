#!/bin/bash
# With EX_SingleInstance a second start restores the first instance and ends with exit code 0;
# an instance that was killed does not stop the next start.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/web" "#808000"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_SingleInstance":true,"EX_Title_String":"Vela Single",
  "EX_Init_Width":640,"EX_init_Height":480,"EX_WindowResize":true,"EX_Title_MinButton":true,
  "EX_Title_MaxButton":true,"EX_Language_ID":2}' Single)

e2e_start first "$program"
first=$E2E_PID
wid=$(e2e_wait_window "Vela Single" 30) || e2e_fail "first instance shows no window"
xdotool windowminimize --sync "$wid"
e2e_wait_hidden "Vela Single" 10 || e2e_fail "window still visible after minimising"

e2e_start second "$program"
second=$E2E_PID
e2e_wait_exit "$second" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "second start ended with $E2E_RC"
wid2=$(e2e_wait_window "Vela Single" 10) || e2e_fail "first instance was not restored"
[[ "$wid2" == "$wid" ]] || e2e_fail "a different window appeared"
[[ $(e2e_count_windows "Vela Single") == 1 ]] || e2e_fail "more than one window"
kill -0 "$first" || e2e_fail "first instance is gone"

# A killed instance leaves its registration behind; the next start must still run.
kill -9 "$first"
e2e_wait_exit "$first" 10
e2e_start third "$program"
third=$E2E_PID
wid3=$(e2e_wait_window "Vela Single" 30) || e2e_fail "start after a killed instance shows no window"
kill -0 "$third" || e2e_fail "start after a killed instance ended"
e2e_close "$wid3" "$third"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"
e2e_log "PASS"
