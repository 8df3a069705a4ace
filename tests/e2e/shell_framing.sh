#!/bin/bash
# Pages of another origin cannot frame the program's pages, while the program's own pages
# frame each other. The program's page holds a frame of its own page and frames of a page of
# another origin (nginx on a loopback port, reached as 127.0.0.1 — another site — and as
# localhost with the port — the same site, another origin, so only the answer's framing
# headers keep it out); that page in turn frames a page of the program. Every page reports
# to the test by loading an image from nginx; the program's page framed by the other origin
# must never run.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
command -v nginx >/dev/null || e2e_fail "nginx missing"

# nginx: the other origin's page, and every report in its access log.
OTHER=8131
mkdir -p "$E2E_TMP/nginx/logs" "$E2E_TMP/nginx/html"
cat >"$E2E_TMP/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $E2E_TMP/nginx/nginx.pid;
error_log $E2E_TMP/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $E2E_TMP/nginx/logs/access.log;
  client_body_temp_path $E2E_TMP/nginx/body;
  proxy_temp_path $E2E_TMP/nginx/proxy;
  fastcgi_temp_path $E2E_TMP/nginx/fastcgi;
  uwsgi_temp_path $E2E_TMP/nginx/uwsgi;
  scgi_temp_path $E2E_TMP/nginx/scgi;
  types { text/html html; }
  server {
    listen 127.0.0.1:$OTHER;
    root $E2E_TMP/nginx/html;
    location /report- { return 204; }
  }
}
CONF
# The other origin's page reports that it ran, frames the address given as "inner", and
# reports when that frame has finished (loaded or refused).
cat >"$E2E_TMP/nginx/html/outer.html" <<HTML
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>outer</title></head><body><script>
var query = new URLSearchParams(location.search);
var frame = document.createElement('iframe');
frame.onload = function () {
  new Image().src = 'http://127.0.0.1:$OTHER/report-outer-framed-' + query.get('tag');
};
frame.src = query.get('inner');
document.body.appendChild(frame);
new Image().src = 'http://127.0.0.1:$OTHER/report-outer-loaded-' + query.get('tag');
</script></body></html>
HTML
nginx -p "$E2E_TMP/nginx" -c "$E2E_TMP/nginx/nginx.conf" >"$E2E_TMP/nginx.log" 2>&1 &
E2E_PIDS+=($!)
for _ in $(seq 1 50); do curl -sf "http://127.0.0.1:$OTHER/outer.html" >/dev/null && break; sleep 0.1; done
curl -sf "http://127.0.0.1:$OTHER/outer.html" >/dev/null || e2e_fail "nginx did not start"

# The program's pages. The top page learns its own address from location.href and passes
# the address of inner.html to the other origin's page.
mkdir -p "$E2E_TMP/web"
cat >"$E2E_TMP/web/index.html" <<HTML
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>framing</title></head><body><script>
var inner = new URL('inner.html', location.href).href;
function frame(src) {
  var f = document.createElement('iframe');
  f.src = src;
  document.body.appendChild(f);
}
frame('frame-self.html');
frame('inner.html?from=self');
frame('http://127.0.0.1:$OTHER/outer.html?tag=ip&inner=' + encodeURIComponent(inner + '?from=ip'));
frame('http://localhost:$OTHER/outer.html?tag=localhost&inner=' + encodeURIComponent(inner + '?from=localhost'));
</script></body></html>
HTML
cat >"$E2E_TMP/web/frame-self.html" <<HTML
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>self</title></head><body><script>
new Image().src = 'http://127.0.0.1:$OTHER/report-self-ok';
</script></body></html>
HTML
cat >"$E2E_TMP/web/inner.html" <<HTML
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>inner</title></head><body><script>
new Image().src = 'http://127.0.0.1:$OTHER/report-inner-loaded-' + new URLSearchParams(location.search).get('from');
</script></body></html>
HTML

program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Vela Framing","EX_Init_Width":800,"EX_init_Height":600,
  "EX_Init_Pos_Center":true,"EX_WindowResize":true,"EX_Language_ID":2}' Framing)
e2e_start shell "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela Framing" 30) || e2e_fail "no window"

reported() { grep -q "GET /report-$1 " "$E2E_TMP/nginx/logs/access.log" 2>/dev/null; }
reports() { grep -o 'GET /report-[^ ]*' "$E2E_TMP/nginx/logs/access.log" | sed 's|GET /report-||' | tr '\n' ' '; }
for report in self-ok inner-loaded-self outer-loaded-ip outer-loaded-localhost outer-framed-ip outer-framed-localhost; do
  for _ in $(seq 1 150); do
    reported "$report" && break
    kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended early"
    sleep 0.2
  done
  reported "$report" || e2e_fail "no report $report; reports: $(reports)"
done
# The other origin's frames of the inner page have finished; give a page that was let in
# time to report.
sleep 3
for from in ip localhost; do
  if reported "inner-loaded-$from"; then
    e2e_fail "the program's page ran inside a frame of another origin ($from); reports: $(reports)"
  fi
done
e2e_log "reports: $(reports)"

e2e_close "$wid" "$pid"
[[ "$E2E_RC" == 0 ]] || e2e_fail "exit code after closing: $E2E_RC"
e2e_log "PASS"
