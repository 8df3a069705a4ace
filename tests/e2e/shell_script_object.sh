#!/bin/bash
# The script object "Demo": the program's own pages get it (promise and sync forms, the
# methods in order) and their calls reach the login manager (a stand-in on a private bus);
# a frame of another origin, or of the program's origin outside its run folder, finds no
# "Demo" and cannot make a call arrive; a wrong number of arguments is refused in the page;
# power calls do not wait for the login manager's answer; CloseProgram ends the program with
# exit code 0 although an exit password is set.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_browser.sh"
e2e_begin "$@"
# PowerOff is answered only once a Reboot has arrived: a program that waited for the answer
# on its user-interface thread would send the next call only after its 5 s time-out.
e2e_fake_logind hold-poweroff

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
<!-- The program's own origin, outside its run folder (the server answers 404 there). -->
<iframe id="elsewhere" src="/PAGEHOST/elsewhere/page.html"></iframe>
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
  // Wrong argument counts are refused in the page, not padded or cut: nothing is called.
  step(5, function () {
    h.Demo.PowerOff('now').then(function () { report('poweroff-arg-resolved'); },
                                function (e) { report('poweroff-arg-rejected-' + (e instanceof TypeError)); });
    try { h.sync.Demo.Reboot(1, 2); report('reboot-args-returned'); } catch (e) { report('reboot-args-threw'); }
    try { h.sync.Demo.ChangeSkin(); report('changeskin-none-returned'); } catch (e) { report('changeskin-none-threw'); }
  });
  step(6, function () { h.Demo.PowerOff(); });
  step(7, function () { h.Demo.Reboot(); });
  // A frame of the program's origin outside its run folder gets no object.
  step(8, function () {
    var f = document.getElementById('elsewhere').contentWindow;
    var c = f && f.chrome && f.chrome.webview && f.chrome.webview.hostObjects;
    report('elsewhere-at' + f.location.pathname.replace(/\//g, '_'));  // it loaded, and is readable
    report(c && c.Demo ? 'elsewhere-has-demo' : 'elsewhere-no-demo');
  });
  step(11, function () { h.sync.Demo.CloseProgram(); });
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
e2e_wait_report $other poweroff-arg-rejected-true 10 || e2e_fail "Demo.PowerOff('now') did not reject with a TypeError"
e2e_wait_report $other reboot-args-threw 5 || e2e_fail "Demo.sync.Reboot(1, 2) did not throw"
e2e_wait_report $other changeskin-none-threw 5 || e2e_fail "Demo.sync.ChangeSkin() did not throw"
e2e_wait_report $other elsewhere-at_PAGEHOST_elsewhere_page.html 10 || e2e_fail "the frame outside the run folder did not load"
e2e_wait_report $other elsewhere-no-demo 5 || e2e_fail "a page outside the run folder sees Demo"
for i in $(seq 1 100); do grep -q "PowerOff answered" "$E2E_TMP/logind.log" && break; sleep 0.1; done
held=$(grep -o "PowerOff answered after Reboot, held [0-9.]*" "$E2E_TMP/logind.log" | grep -o "[0-9.]*$") ||
  e2e_fail "no Reboot arrived while PowerOff was unanswered: $(cat "$E2E_TMP/logind.log")"
# The next call arrives while the first one is still unanswered, long before the bus time-out.
[[ ${held%.*} -lt 4 ]] || e2e_fail "Reboot arrived only after $held s: the PowerOff call blocked the program"

calls=$(grep -v -e '^ready$' -e '^PowerOff answered' "$E2E_TMP/logind.log" | sed 's/(\([0-9]*\),)/(PID,)/' | tr '\n' ';')
e2e_log "login manager received: $calls"
expected="/org/freedesktop/login1 Manager.Reboot (False,);/org/freedesktop/login1 Manager.GetSessionByPID (PID,);"
expected+="/org/freedesktop/login1/session/_31 Session.Terminate ();/org/freedesktop/login1 Manager.PowerOff (False,);"
expected+="/org/freedesktop/login1 Manager.Reboot (False,);"
[[ "$calls" == "$expected" ]] || e2e_fail "login manager calls '$calls', expected '$expected'"
kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended early"

# CloseProgram (the page's last step): no password is asked, the program ends with 0.
e2e_wait_exit "$pid" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after CloseProgram: $E2E_RC"
e2e_log "PASS"
