#!/bin/bash
# Demo.CloseProgram while a dialog of the program is open (the clearing dialog, F4): the
# program waits for the dialog and ends once it is closed, with exit code 0.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
mkdir -p "$E2E_TMP/web"
cat >"$E2E_TMP/web/index.html" <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>close</title></head>
<body style="margin:0;height:100%;background:#40a040"><script>
setTimeout(function () { chrome.webview.hostObjects.sync.Demo.CloseProgram(); }, 5000);
</script></body></html>
HTML
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Close Under Dialog","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Language_ID":2,"EX_Supports_API":true}' CloseUnderDialog)
e2e_start shell "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Close Under Dialog" 30) || e2e_fail "no window"
e2e_wait_settled "$wid" 10
read -r left top width height <<<"$E2E_GEOMETRY"
e2e_wait_pixel $((left + width / 2)) $((top + height / 2)) "64,160,64" 30 || e2e_fail "page not rendered"
e2e_wait_active "$wid" 10 || true
sleep 0.5
xdotool key F4
for i in $(seq 1 30); do [[ $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l) -ge 2 ]] && break; sleep 0.2; done
[[ $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l) -ge 2 ]] || e2e_fail "F4 opened no dialog"
# The page's call comes while the dialog is open: the program and its dialog stay.
sleep 7
kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended under its dialog"
[[ $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l) -ge 2 ]] || e2e_fail "the dialog went"
xdotool key Escape
e2e_wait_exit "$pid" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after the dialog closed: $E2E_RC"
e2e_log "PASS"
