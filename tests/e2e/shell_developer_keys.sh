#!/bin/bash
# F12 and Ctrl+Shift+I open the developer tools unless EX_Disabledebug is set, which swallows
# them; with EX_Disabledebug and full screen, Esc closes the window. The tools open docked in
# the window, so the page sees its viewport shrink and reports that.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_browser.sh"
e2e_begin "$@"

reports=8125
mkdir -p "$E2E_TMP/reports" "$E2E_TMP/web"
e2e_other_origin "$E2E_TMP/reports" "$reports"
cat >"$E2E_TMP/web/index.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><title>keys</title>
<style>html, body { margin: 0; height: 100%; background: #ffffff; }</style></head><body><script>
var initial = innerHeight;
window.addEventListener('resize', function () {
  if (innerHeight < initial - 50) new Image().src = 'http://127.0.0.1:$reports/report-shrunk-' + Date.now();
});
document.addEventListener('keydown', function (e) {
  new Image().src = 'http://127.0.0.1:$reports/report-key-' + e.key + '-' + Date.now();
});
// Listening from here on: the test presses its keys after this report.
window.addEventListener('load', function () {
  new Image().src = 'http://127.0.0.1:$reports/report-ready-' + Date.now();
});
</script></body></html>
HTML

# press <window> <keys> : focuses the page and presses the keys.
press() {
  e2e_wait_active "$1" 10 || true
  xdotool mousemove --window "$1" 300 300 click 1
  sleep 0.3
  xdotool key --clearmodifiers "$2"
}

for keys in F12 ctrl+shift+i; do
  : >"$E2E_TMP/other-$reports.log"
  program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Vela Keys","EX_Init_Width":800,"EX_init_Height":600,
    "EX_Language_ID":2}' Keys)
  e2e_start "keys-$keys" "$program"
  pid=$E2E_PID
  wid=$(e2e_wait_window "Vela Keys" 30) || e2e_fail "no window"
  e2e_wait_report $reports ready 30 || e2e_fail "the page did not load"
  press "$wid" "$keys"
  e2e_wait_report $reports shrunk 30 || e2e_fail "$keys did not open the developer tools"
  e2e_log "$keys opened the developer tools"
  kill "$pid"
  e2e_wait_exit "$pid" 15
done

: >"$E2E_TMP/other-$reports.log"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Vela No Debug","EX_Language_ID":2,"EX_Disabledebug":true,
  "EX_Launch_Fullscreen":true}' NoDebug)
e2e_start nodebug "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela No Debug" 30) || e2e_fail "no window"
e2e_wait_report $reports ready 30 || e2e_fail "the page did not load"
# A key that is not swallowed reaches the page (so the page is listening).
press "$wid" a
e2e_wait_report $reports key-a 10 || e2e_fail "keys do not reach the page"
for keys in F12 ctrl+shift+i; do
  press "$wid" "$keys"
  sleep 3
  ! e2e_wait_report $reports shrunk 1 || e2e_fail "$keys opened the developer tools despite EX_Disabledebug"
  kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended on $keys"
done
grep -q "report-key-F12" "$E2E_TMP/other-$reports.log" && e2e_fail "F12 reached the page despite EX_Disabledebug"
press "$wid" Escape
e2e_wait_exit "$pid" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "Esc in full screen did not close the program: $E2E_RC"

# With EX_Confirm_on_Exit, one press of Esc asks once: answered No by Esc (whose release then
# goes to the page), the question does not come back and the program stays. One press of F4
# opens one clearing dialog, and closing it by Esc does not end the program either.
# count_windows <title> : how many visible windows have exactly that title.
count_windows() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | wc -l; }
: >"$E2E_TMP/other-$reports.log"
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Vela Ask","EX_Language_ID":2,"EX_Disabledebug":true,
  "EX_Launch_Fullscreen":true,"EX_Confirm_on_Exit":true,"EX_SoftName":"Ask"}' Ask)
e2e_start ask "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela Ask" 30) || e2e_fail "no window"
e2e_wait_report $reports ready 30 || e2e_fail "the page did not load"
for round in 1 2; do
  press "$wid" Escape
  question=$(e2e_wait_window "提示" 20) || e2e_fail "Esc asked no question (round $round)"
  sleep 1
  [[ $(count_windows "提示") == 1 ]] || e2e_fail "one Esc asked $(count_windows "提示") questions"
  e2e_wait_active "$question" 10 || true
  xdotool key --clearmodifiers Escape
  for i in $(seq 1 50); do [[ $(count_windows "提示") == 0 ]] && break; sleep 0.1; done
  sleep 3
  [[ $(count_windows "提示") == 0 ]] || e2e_fail "the question came back after No (round $round)"
  kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended after the answer No (round $round)"
done
press "$wid" F4
dialog=$(e2e_wait_window "清理系统缓存数据" 20) || e2e_fail "F4 opened no clearing dialog"
sleep 1
[[ $(count_windows "清理系统缓存数据") == 1 ]] || e2e_fail "one F4 opened $(count_windows "清理系统缓存数据") dialogs"
e2e_wait_active "$dialog" 10 || true
xdotool key --clearmodifiers Escape
sleep 3
[[ $(count_windows "清理系统缓存数据") == 0 ]] || e2e_fail "a second clearing dialog opened"
[[ $(count_windows "提示") == 0 ]] || e2e_fail "closing the clearing dialog by Esc asked to close"
kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended after the clearing dialog"
kill "$pid"
e2e_wait_exit "$pid" 15
e2e_log "PASS"
