#!/bin/bash
# The program-name rule: with online updates on, a renamed program shows the warning of its
# language and ends with exit code 0 without a main window; language 0 shows nothing and runs.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/web" "#ffffff"
options='{"EX_Create_Update":true,"EX_exeFileName":"NameRule","EX_Title_String":"Vela Name Rule",
  "EX_Init_Width":640,"EX_init_Height":480,"EX_Language_ID":LANG}'

# Language 2, wrong name (case differs): the English warning, then the end.
program=$(e2e_pack "$E2E_TMP/web" "${options/LANG/2}" namerule)
e2e_start renamed "$program"
pid=$E2E_PID
box=$(e2e_wait_window "Warning" 30) || e2e_fail "no warning box"
[[ $(e2e_count_windows "Vela Name Rule") == 0 ]] || e2e_fail "main window exists beside the warning"
e2e_wait_active "$box" 10 || true
xdotool key --clearmodifiers Return
e2e_wait_exit "$pid" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "renamed program ended with $E2E_RC"

# Language 0, wrong name: no message, the program starts normally.
program=$(e2e_pack "$E2E_TMP/web" "${options/LANG/0}" namerule0)
e2e_start silent "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela Name Rule" 30) || e2e_fail "language 0 did not start normally"
e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"
e2e_log "PASS"
