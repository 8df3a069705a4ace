#!/bin/bash
# Windows that pages open by script, without a click: window.open and form.submit() of a
# POST form with target=_blank. In tab mode each opens a tab that receives the request as the
# page made it (method, body, referrer, window.opener) and window.open returns a window; in
# single-view mode the page is shown in the main view (a POST then arrives as a GET without
# its body). Addresses other than web ones (file:, data:, javascript:) open nothing.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_browser.sh"
e2e_begin "$@"
e2e_user_bus

port=8126
log="$E2E_TMP/other-$port.log"
site="$E2E_TMP/site"
mkdir -p "$site"
# posted.html: the POST form's target. It reports whether it has an opener, then opens a
# file address and a data address (both must open nothing) and a page of its own origin, all
# without a click, and reports what window.open returned.
cat >"$site/posted.html" <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>Posted</title>
<style>html, body { margin: 0; height: 100%; background: #00aa00; }</style></head><body><script>
function report(n) { new Image().src = '/report-' + n; }
report(window.opener ? 'posted-has-opener' : 'posted-no-opener');
setTimeout(function () {
  report('file-open-' + (window.open('file:///etc/hostname') ? 'window' : 'null'));
  report('data-open-' + (window.open('data:text/html,<title>Data</title>') ? 'window' : 'null'));
  report('javascript-open-' + (window.open('javascript:1') ? 'window' : 'null'));
}, 800);
setTimeout(function () {
  var w = window.open('/opened.html?from=script');
  report('open-returned-' + (w ? 'window' : 'null'));
}, 2000);
</script></body></html>
HTML
cat >"$site/opened.html" <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>Opened</title>
<style>html, body { margin: 0; height: 100%; background: #0000cc; }</style></head><body><script>
new Image().src = '/report-' + (window.opener ? 'opened-has-opener' : 'opened-no-opener');
</script></body></html>
HTML
python3 "$(dirname "$0")/form_server.py" "$port" "$site" >"$log" 2>&1 &
E2E_PIDS+=($!)
for i in $(seq 1 50); do curl -sf "http://127.0.0.1:$port/opened.html" >/dev/null && break; sleep 0.1; done

web="$E2E_TMP/web"
mkdir -p "$web"
# The program's page submits a POST form to a new window once it has loaded: no click.
cat >"$web/index.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><title>start index.html</title>
<style>html, body { margin: 0; height: 100%; background: #ffffff; }</style></head><body>
<form id="f" method="post" action="http://127.0.0.1:$port/posted.html" target="_blank">
<input type="hidden" name="secret" value="abc 123"></form>
<script>setTimeout(function () { document.getElementById('f').submit(); }, 1000);</script>
</body></html>
HTML

windows_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | wc -l; }

for mode in single tabs; do
  tab_style=false
  [[ $mode == tabs ]] && tab_style=true
  program=$(e2e_pack "$web" '{"EX_Title_String":"Vela Script Windows","EX_Init_Width":800,"EX_init_Height":600,
    "EX_Init_Pos_Center":true,"EX_Language_ID":2,"EX_TabStyle":'$tab_style'}' "ScriptWindows-$mode")
  : >"$log"
  e2e_start "shell-$mode" "$program"
  pid=$E2E_PID
  wid=$(e2e_wait_window "Vela Script Windows" 30) || e2e_fail "$mode: no window"
  e2e_wait_settled "$wid" 10
  read -r left top width height <<<"$E2E_GEOMETRY"
  cx=$((left + width / 2))
  cy=$((top + height / 2))

  # In the single view the opened page replaces the opener, which may then be gone before
  # its report of window.open's result goes out: the opened page's own request shows it too.
  asked='GET /report-open-returned-(window|null)'
  [[ $mode == single ]] && asked+='|GET /opened\.html\?from=script'
  e2e_until 30 grep -qaE "$asked" "$E2E_TMP/other-$port.log" ||
    e2e_fail "$mode: the script-opened window was not asked for: $(cat "$log")"
  e2e_wait_report $port 'opened-(has|no)-opener' 15 || e2e_fail "$mode: the page opened by script was not shown"
  e2e_wait_pixel $cx $cy "0,0,204" 30 || e2e_fail "$mode: the opened page is not shown"
  for scheme in file data javascript; do
    e2e_wait_report $port $scheme-open-null 5 || e2e_fail "$mode: window.open of a $scheme: address: $(grep -o "$scheme-open-[a-z]*" "$log")"
  done
  if [[ $mode == tabs ]]; then
    grep -q '"POST /posted.html HTTP' "$log" || e2e_fail "tabs: the form did not arrive as a POST: $(cat "$log")"
    grep -qx 'POST-BODY /posted.html secret=abc+123' "$log" || e2e_fail "tabs: the form's data were lost: $(grep POST-BODY "$log")"
    grep -q "^REFERER /posted.html http://localhost/" "$log" || e2e_fail "tabs: no referrer: $(grep REFERER "$log")"
    # (The posted page's opener is of another origin, whose pages may cut the link.)
    e2e_log "tabs: posted page: $(grep -ao 'posted-[a-z-]*opener' "$log" | head -1)"
    e2e_wait_report $port open-returned-window 1 || e2e_fail "tabs: window.open returned null"
    e2e_wait_report $port opened-has-opener 1 || e2e_fail "tabs: the opened page has no window.opener"
    # The refused addresses added no tab.
    e2e_wait_tabs 10 "[        PAGEHOST   ]|[   POSTED ]|[   OPENED ]" || e2e_fail "tabs: captions '$E2E_TABS'"
  else
    # One view: the form's page replaces the start page; the engine gives the main view only
    # the address, so the POST arrives as a GET without its body (a documented limit).
    grep -q '"GET /posted.html HTTP' "$log" || e2e_fail "single: the form's page was not shown: $(cat "$log")"
    grep -q "GET /opened.html?from=script" "$log" || e2e_fail "single: the script's page was not shown"
  fi
  [[ $(windows_of "$pid") == 1 ]] || e2e_fail "$mode: $(windows_of "$pid") windows"
  kill -0 "$pid" 2>/dev/null || e2e_fail "$mode: the program ended"
  e2e_close "$wid" "$pid"
  e2e_log "$mode: pass"
done
e2e_log "PASS"
