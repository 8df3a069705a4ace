#!/bin/bash
# The script object in URL mode: a site on a port other than the default one gets "Demo", and
# so does a site whose start address has no scheme and whose first load is redirected to
# another origin (the object follows the first load's redirects).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_browser.sh"
e2e_begin "$@"

reports=8124
site_port=8128
start_port=8127
mkdir -p "$E2E_TMP/reports"
e2e_other_origin "$E2E_TMP/reports" "$reports"

site="$E2E_TMP/site"
mkdir -p "$site/app"
cat >"$site/app/index.html" <<HTML
<!DOCTYPE html><html><head><meta charset="utf-8"><title>site</title></head><body><script>
var tag = location.search.slice(1);
function report(n) { new Image().src = 'http://127.0.0.1:$reports/report-' + tag + '-' + n; }
var h = window.chrome && chrome.webview && chrome.webview.hostObjects;
report(h && h.Demo ? 'has-demo' : 'no-demo');
if (h && h.Demo) {
  h.Demo.ChangeSkin('x').then(function () { report('changeskin-resolved'); });
  setTimeout(function () { h.sync.Demo.CloseProgram(); }, 1500);
}
</script></body></html>
HTML
python3 "$(dirname "$0")/form_server.py" "$site_port" "$site" >"$E2E_TMP/site.log" 2>&1 &
E2E_PIDS+=($!)
python3 "$(dirname "$0")/form_server.py" "$start_port" "$site" \
  "/start=http://localhost:$site_port/app/index.html?redirected" >"$E2E_TMP/start.log" 2>&1 &
E2E_PIDS+=($!)
for port in $site_port $start_port; do
  for i in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
done

web="$E2E_TMP/web"
mkdir -p "$web"
echo '<!DOCTYPE html><title>unused</title>' >"$web/index.html"

# tag, configured address
cases=("port http://127.0.0.1:$site_port/app/index.html?port"
  "redirected 127.0.0.1:$start_port/start")
for row in "${cases[@]}"; do
  read -r tag address <<<"$row"
  program=$(e2e_pack "$web" '{"EX_Title_String":"Vela URL Object","EX_Init_Width":800,"EX_init_Height":600,
    "EX_Language_ID":2,"EX_Supports_API":true,"EX_is_URL":true,"EX_Web_URL_File":"'"$address"'"}' "UrlObject-$tag")
  e2e_start "shell-$tag" "$program"
  pid=$E2E_PID
  e2e_wait_report $reports "$tag-has-demo" 30 ||
    e2e_fail "$tag: the site's page has no Demo: $(grep -ao "report-$tag-[a-z-]*" "$E2E_TMP/other-$reports.log")"
  e2e_wait_report $reports "$tag-changeskin-resolved" 10 || e2e_fail "$tag: Demo.ChangeSkin() did not resolve"
  e2e_wait_exit "$pid" 20
  [[ "$E2E_RC" == 0 ]] || e2e_fail "$tag: exit code after CloseProgram: $E2E_RC"
  e2e_log "$tag: pass"
done
e2e_log "PASS"
