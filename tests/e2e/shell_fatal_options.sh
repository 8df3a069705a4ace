#!/bin/bash
# A packed program whose option set the program must refuse (valid JSON that is not an
# object; an integer option that is not a 32-bit integer literal) reports the failure on
# stderr and in a message box, creates no window of its own and ends with a non-zero code.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

e2e_page "$E2E_TMP/web" "#445566"
for case in 'NotAnObject|[1,2]|not a JSON object' 'BadInteger|{"EX_Title_String":"Never Shown","EX_Init_Width":1.5}|not a valid integer'; do
  IFS='|' read -r name json needle <<<"$case"
  printf '%s\n' "$json" >"$E2E_TMP/$name.json"
  "$E2E_PACK" pack "$E2E_TMP/web" --options "$E2E_TMP/$name.json" --unchecked-options \
    --template "$E2E_SHELL" -o "$E2E_APPS/$name" >"$E2E_TMP/pack-$name.log" 2>&1 ||
    e2e_fail "packing $name failed: $(cat "$E2E_TMP/pack-$name.log")"
  chown "$E2E_USER_ID:$E2E_USER_ID" "$E2E_APPS/$name"

  e2e_start "$name" "$E2E_APPS/$name"
  pid=$E2E_PID
  box=$(e2e_wait_window "$name" 30) || e2e_fail "$name: no message box"
  [[ $(e2e_count_windows "Never Shown") == 0 ]] || e2e_fail "$name: the main window was created"
  # Dismiss the box as a user does (again if the key arrived before the box had the focus).
  for attempt in 1 2 3; do
    e2e_wait_active "$box" 10 || true
    xdotool key --clearmodifiers Return
    e2e_wait_exit "$pid" 10
    [[ "$E2E_RC" != timeout ]] && break
  done
  [[ "$E2E_RC" != timeout ]] || e2e_fail "$name: still running after the message box"
  [[ "$E2E_RC" != 0 ]] || e2e_fail "$name: exit code 0 for a refused option set"
  grep -q "$needle" "$E2E_TMP/$name.log" || e2e_fail "$name: stderr lacks '$needle': $(cat "$E2E_TMP/$name.log")"
  e2e_log "$name: exit code $E2E_RC, $(head -n 1 "$E2E_TMP/$name.log")"
done
e2e_log "PASS"
