#!/bin/bash
# The script object "Demo": the program's own pages get it (promise and sync forms, the
# methods in order) and their calls reach the login manager (a stand-in on a private bus);
# a frame of another origin finds no "Demo" and cannot make a call arrive; CloseProgram ends
# the program with exit code 0 although an exit password is set.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_browser.sh"
e2e_begin "$@"
e2e_fake_logind

other=8124
mkdir -p "$E2E_TMP/other"
cat >"$E2E_TMP/other/frame.html" <<'HTML'
<!DOCTYPE html><html><body><script>
function report(n) { new Image().src = '/report-' + n; }
var h = window.chrome && chrome.webview && chrome.webview.hostObjects;
report(h && h.Demo ? 'frame-has-demo' : 'frame-no-demo');
var mh = window.webkit && window.webkit.messageHandlers;
report(mh && mh.velaHostObjectDemo ? 'frame-has-handler' : 'frame-no-handler');
// What the program's own pages do to call: it must not arrive from here.
document.dispatchEvent(new CustomEvent('vela-host-object-call-velaHostObjectDemo', {detail: '[202]', cancelable: true}));
report('frame-tried');
</script></body></html>
HTML
e2e_other_origin "$E2E_TMP/other" "$other"

web="$E2E_TMP/web"
mkdir -p "$web"
cat >"$web/index.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><title>script object</title></head><body>
<!-- Same host name as the program's own pages, another port: another origin. -->
<iframe id="frame" src="http://localhost:$other/frame.html"></iframe>
<script>
function report(n) { new Image().src = 'http://127.0.0.1:$other/report-' + n; }
var h = window.chrome && chrome.webview && chrome.webview.hostObjects;
report(h && h.Demo && h.sync && h.sync.Demo ? 'own-has-demo' : 'own-no-demo');
report('methods-' + (h && h.Demo ? Object.keys(h.Demo).join('-') : ''));
function step(n, f) { setTimeout(f, n * 700); }
document.getElementById('frame').onload = function () {
  step(2, function () { h.Demo.Reboot().then(function (v) { report('reboot-resolved-' + v); }); });
  step(3, function () { report('logoff-returned-' + h.sync.Demo.LogOff()); });
  step(4, function () { h.Demo.ChangeSkin('Carbon').then(function () { report('changeskin-resolved'); }); });
  step(5, function () { h.Demo.PowerOff(); });
  step(9, function () { h.sync.Demo.CloseProgram(); });
};
</script></body></html>
HTML

program=$(e2e_pack "$web" '{"EX_Title_String":"Vela Script Object","EX_Init_Width":800,"EX_init_Height":600,
  "EX_Language_ID":2,"EX_Supports_API":true,"EX_ExitPassword":"secret"}' ScriptObject)
e2e_start shell "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela Script Object" 30) || e2e_fail "no window"

e2e_wait_report $other own-has-demo 30 || e2e_fail "the program's own page has no Demo"
e2e_wait_report $other methods-CloseProgram-PowerOff-LogOff-Reboot-ChangeSkin 5 || e2e_fail "methods not in order"
e2e_wait_report $other frame-no-demo 10 || e2e_fail "a frame of another origin sees Demo"
e2e_wait_report $other frame-no-handler 5 || e2e_fail "a frame of another origin sees the message handler"
e2e_wait_report $other frame-tried 5 || e2e_fail "the other frame did not run"
e2e_wait_report $other reboot-resolved-undefined 20 || e2e_fail "Demo.Reboot() did not resolve"
e2e_wait_report $other logoff-returned-undefined 10 || e2e_fail "Demo.sync.LogOff() did not return"
e2e_wait_report $other changeskin-resolved 10 || e2e_fail "Demo.ChangeSkin() did not resolve"
for i in $(seq 1 50); do grep -q PowerOff "$E2E_TMP/logind.log" && break; sleep 0.1; done

calls=$(grep -v '^ready$' "$E2E_TMP/logind.log" | sed 's/(\([0-9]*\),)/(PID,)/' | tr '\n' ';')
e2e_log "login manager received: $calls"
expected="/org/freedesktop/login1 Manager.Reboot (False,);/org/freedesktop/login1 Manager.GetSessionByPID (PID,);"
expected+="/org/freedesktop/login1/session/_31 Session.Terminate ();/org/freedesktop/login1 Manager.PowerOff (False,);"
[[ "$calls" == "$expected" ]] || e2e_fail "login manager calls '$calls', expected '$expected'"
kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended early"

# CloseProgram (the page's last step): no password is asked, the program ends with 0.
e2e_wait_exit "$pid" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after CloseProgram: $E2E_RC"
e2e_log "PASS"
