#!/bin/bash
# The engine's web process of the page ends unasked (killed here): the program says so on
# stderr and loads the page again, which reports again. When it ends again soon after that
# reload, the program says the page is not reloaded, keeps running without a reload loop,
# and closes normally.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_browser.sh"
e2e_begin "$@"

other=8126
mkdir -p "$E2E_TMP/other"
e2e_other_origin "$E2E_TMP/other" "$other"

web="$E2E_TMP/web"
mkdir -p "$web"
cat >"$web/index.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><title>process ends</title></head><body>
<script>new Image().src = 'http://127.0.0.1:$other/report-loaded-' + Date.now();</script>
</body></html>
HTML
program=$(e2e_pack "$web" '{"EX_Title_String":"Process Ends","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Language_ID":2}' ProcessEnds)

# loads : how many times the page has reported.
loads() { grep -caE "GET /report-loaded-" "$E2E_TMP/other-$other.log" || true; }
loads_at_least() { (($(loads) >= $1)); }

# web_processes <pid> : the engine's web processes started by the program <pid> (at any depth).
web_processes() {
  local root=$1 pid name parent found=""
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    name=$(awk '/^Name:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || continue
    [[ $name == WebKitWebProces* ]] || continue
    parent=$pid
    while [[ -n "$parent" && "$parent" != 0 && "$parent" != 1 ]]; do
      if [[ "$parent" == "$root" ]]; then
        found+="$pid "
        break
      fi
      parent=$(awk '/^PPid:/ { print $2 }' "/proc/$parent/status" 2>/dev/null) || break
    done
  done
  echo "$found"
}

# end_web_processes <pid> : kills the program's web processes as a crash would end them.
end_web_processes() {
  local victims
  victims=$(web_processes "$1")
  [[ -n "$victims" ]] || e2e_fail "no web process of the program found: $(e2e_processes)"
  # shellcheck disable=SC2086
  kill -KILL $victims
}

e2e_start shell "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Process Ends" 30) || e2e_fail "no window titled 'Process Ends'"
e2e_until 30 loads_at_least 1 || e2e_fail "the page never reported; stderr: $(cat "$E2E_TMP/shell.log")"

end_web_processes "$pid"
e2e_until 20 grep -q "reloading the page" "$E2E_TMP/shell.log" ||
  e2e_fail "no report of the ended web process; stderr: $(cat "$E2E_TMP/shell.log")"
e2e_until 30 loads_at_least 2 ||
  e2e_fail "the page was not loaded again ($(loads) reports); stderr: $(cat "$E2E_TMP/shell.log")"

# Again right after the reload: no second reload.
end_web_processes "$pid"
e2e_until 20 grep -q "the page is not reloaded" "$E2E_TMP/shell.log" ||
  e2e_fail "the second end of the web process was not reported; stderr: $(cat "$E2E_TMP/shell.log")"
[[ $(grep -c "reloading the page" "$E2E_TMP/shell.log") == 1 ]] ||
  e2e_fail "reloaded more than once: $(cat "$E2E_TMP/shell.log")"
! e2e_gone "$pid" || e2e_fail "the program ended with its web process: $(cat "$E2E_TMP/shell.log")"

e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC; stderr: $(cat "$E2E_TMP/shell.log")"
(($(loads) == 2)) || e2e_fail "the page loaded $(loads) times, expected 2"
e2e_log "PASS"
