#!/bin/bash
# The browser's profile folder: the engine writes it while the program runs; a program with
# EX_Clear_Data_on_Exit leaves no profile behind, one without keeps it. The browser folder
# around the profile stays either way.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

# The page stores a value, so that the engine surely writes into its profile.
mkdir -p "$E2E_TMP/web"
cat >"$E2E_TMP/web/index.html" <<'HTML'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>stored</title></head>
<body style="margin:0;height:100%;background:#40a040">
<script>localStorage.setItem('visited', String(Date.now())); document.title = 'stored';</script>
</body></html>
HTML

for row in "true gone" "false kept"; do
  read -r clear expected <<<"$row"
  program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Profile '"$expected"'","EX_Init_Width":640,
    "EX_init_Height":480,"EX_WindowResize":true,"EX_Clear_Data_on_Exit":'"$clear"',"EX_Language_ID":2}' \
    "Profile$expected")
  e2e_start "profile-$expected" "$program"
  pid=$E2E_PID
  wid=$(e2e_wait_window "Profile $expected" 30) || e2e_fail "no window titled 'Profile $expected'"
  e2e_wait_settled "$wid" 10
  read -r left top width height <<<"$E2E_GEOMETRY"
  e2e_wait_pixel $((left + width / 2)) $((top + height / 2)) "64,160,64" 30 || e2e_fail "page not rendered"
  profile=""
  for i in $(seq 1 100); do
    profile=$(find "$E2E_HOME/.config/PAGEHOST_Child" -mindepth 2 -maxdepth 2 -type d -name EBWebView | head -n 1)
    [[ -n "$profile" && -n "$(find "$profile" -mindepth 1 | head -n 1)" ]] && break
    sleep 0.1
  done
  [[ -n "$profile" ]] || e2e_fail "the engine wrote no profile under the browser folder"
  e2e_close "$wid" "$pid"
  [[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"
  if [[ "$expected" == gone ]]; then
    [[ ! -e "$profile" ]] || e2e_fail "profile left behind with EX_Clear_Data_on_Exit: $(ls -A "$profile")"
  else
    [[ -d "$profile" ]] || e2e_fail "profile deleted without EX_Clear_Data_on_Exit"
  fi
  [[ -d "$(dirname "$profile")" ]] || e2e_fail "the browser folder itself was deleted"
  rm -rf "$E2E_HOME/.config/PAGEHOST_Child"
done
e2e_log "PASS"
