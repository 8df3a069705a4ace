#!/bin/bash
# Tab mode: two programs at once never open the one shared tabs' folder from two processes —
# the first holds it, the second uses a folder of its own for its run, removed at its end; a
# private program (which writes nothing there) needs none, and its tabs share one session (a cookie set in one tab is known in the next);
# a page without a title is captioned with its address; the engine warms up on the tabs'
# folder, not on the window's own profile, which tabs never use.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_browser.sh"
e2e_begin "$@"
e2e_user_bus

reports=8124
mkdir -p "$E2E_TMP/reports"
e2e_other_origin "$E2E_TMP/reports" "$reports"
config="$E2E_HOME/.config"

# web <tag> : the pages of one program. The start page has no title, sets a session cookie
# and opens a second page without a title by script; that one reports the cookies it sees.
web() {
  local dir="$E2E_TMP/web-$1"
  mkdir -p "$dir"
  cat >"$dir/index.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
document.cookie = 'login=$1; path=/';
new Image().src = 'http://127.0.0.1:$reports/report-$1-start';
setTimeout(function () { window.open('plain.html'); }, 500);
</script></body></html>
HTML
  cat >"$dir/plain.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
new Image().src = 'http://127.0.0.1:$reports/report-$1-plain-cookie-' + encodeURIComponent(document.cookie);
</script></body></html>
HTML
  echo "$dir"
}

options='{"EX_Title_String":"TITLE","EX_Init_Width":700,"EX_init_Height":500,"EX_Language_ID":2,
  "EX_TabStyle":true,"EX_InprivateMode":PRIVATE}'
options=${options/PRIVATE/false}
first=$(e2e_pack "$(web first)" "${options/TITLE/Vela Tabs First}" TabsFirst)
second=$(e2e_pack "$(web second)" "${options/TITLE/Vela Tabs Second}" TabsSecond)
options=${options/false/true}
third=$(e2e_pack "$(web third)" "${options/TITLE/Vela Tabs Third}" TabsThird)

e2e_start first "$first"
first_pid=$E2E_PID
first_wid=$(e2e_wait_window "Vela Tabs First" 30) || e2e_fail "first: no window"
e2e_wait_report $reports first-plain-cookie-login%3Dfirst 30 ||
  e2e_fail "first: the second tab did not load: $(grep -ao 'report-first[^ ]*' "$E2E_TMP/other-$reports.log")"
# No title: the address is the caption (the start page's "index.html" gives PAGEHOST).
for i in $(seq 1 30); do
  E2E_TABS=$(e2e_tab_captions)
  [[ "$E2E_TABS" == *PLAIN.HTML* ]] && break
  sleep 0.5
done
[[ "$E2E_TABS" =~ ^\[\ {8}PAGEHOST\ {3}\]\|\[\ {3}HTTP://LOCALHOST/PAGEHOST/[0-9]+/PLAIN\.HTML\ \]$ ]] ||
  e2e_fail "first: captions '$E2E_TABS'"
[[ -d "$config/PAGEHOST" ]] || e2e_fail "the shared tabs' folder is missing"

e2e_start second "$second"
second_pid=$E2E_PID
second_wid=$(e2e_wait_window "Vela Tabs Second" 30) || e2e_fail "second: no window"
e2e_wait_report $reports second-plain-cookie-login%3Dsecond 30 || e2e_fail "second: its pages did not load"
own=$(find "$config" -maxdepth 1 -name 'PAGEHOST.run-*' -type d)
[[ $(echo "$own" | grep -c .) == 1 ]] || e2e_fail "the second program has no folder of its own: '$own'"
# The second program's engine keeps its data there, not in the shared folder.
for i in $(seq 1 50); do [[ -n "$(ls -A "$own")" ]] && break; sleep 0.2; done
[[ -n "$(ls -A "$own")" ]] || e2e_fail "the second program wrote nothing to its own folder"
# Neither program's window profile was opened: in tab mode no view uses it.
profiles=$(find "$config/PAGEHOST_Child" -mindepth 2 -maxdepth 2 2>/dev/null || true)
[[ -z "$profiles" ]] || e2e_fail "a window profile was opened in tab mode: $profiles"

e2e_close "$second_wid" "$second_pid"
[[ ! -e "$own" ]] || e2e_fail "the second program's own folder stayed after its end"

# A private program: its tabs share one throw-away session; it needs no folder of its own.
e2e_start third "$third"
third_pid=$E2E_PID
third_wid=$(e2e_wait_window "Vela Tabs Third" 30) || e2e_fail "third: no window"
e2e_wait_report $reports third-plain-cookie-login%3Dthird 30 ||
  e2e_fail "third: the second tab does not share the session: $(grep -ao 'report-third[^ ]*' "$E2E_TMP/other-$reports.log")"
[[ -z "$(find "$config" -maxdepth 1 -name 'PAGEHOST.run-*')" ]] || e2e_fail "the private program made a folder"
e2e_close "$third_wid" "$third_pid"
kill -0 "$first_pid" 2>/dev/null || e2e_fail "the first program ended"
e2e_close "$first_wid" "$first_pid"
[[ -d "$config/PAGEHOST" ]] || e2e_fail "the shared tabs' folder went"
e2e_log "PASS"
