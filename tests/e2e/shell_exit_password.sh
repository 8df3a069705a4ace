#!/bin/bash
# The exit password: its OK button stays off for blanks, a wrong password keeps the program,
# and the right one ends it through the OK button and through the dialog's close box alike.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_closing.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/web" "#a03030"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Guarded Window","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Confirm_on_Exit":true,"EX_ExitPassword":"Pass word","EX_Language_ID":2}' Guarded)

# ask_password <window id> : asks the window to close and waits for the password dialog.
ask_password() {
  closing_close_box "$1"
  dialog=$(e2e_wait_window "退出" 10) || e2e_fail "closing did not ask for the password"
  e2e_wait_active "$dialog" 10 || e2e_fail "the password dialog did not take the keyboard"
}

e2e_start guarded "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Guarded Window" 30) || e2e_fail "no window titled 'Guarded Window'"

# Blanks only: Enter does nothing, the OK button is off.
ask_password "$wid"
xdotool type --delay 50 "   "
xdotool key --clearmodifiers Return
sleep 1
# Still there (a look that meets the window tree while the toolkit changes it may miss it).
e2e_until 2 eval '[[ $(e2e_count_windows "退出") == 1 ]]' ||
  e2e_fail "OK worked on blanks: $(e2e_count_windows "退出") password dialogs; windows: $(e2e_visible_titles)"
# A wrong password (the right one with a trailing blank) through OK: the program stays.
xdotool type --delay 50 "Pass word"
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 50 "Pass word "
xdotool key --clearmodifiers Return
e2e_wait_hidden "退出" 10 || e2e_fail "OK did not close the dialog"
sleep 1
kill -0 "$pid" 2>/dev/null || e2e_fail "a wrong password ended the program"
e2e_wait_window "Guarded Window" 5 >/dev/null || e2e_fail "the window went after a wrong password"

# The right password, then the dialog's close box: the exit goes ahead.
ask_password "$wid"
xdotool type --delay 50 "Pass word"
closing_close_box "$dialog"
e2e_wait_exit "$pid" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after the close box: $E2E_RC"

# The right password through OK.
e2e_start guarded2 "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Guarded Window" 30) || e2e_fail "no window after the restart"
ask_password "$wid"
xdotool type --delay 50 "Pass word"
xdotool key --clearmodifiers Return
e2e_wait_exit "$pid" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after OK: $E2E_RC"
e2e_log "PASS"
