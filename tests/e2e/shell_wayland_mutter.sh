#!/usr/bin/env bash
# A packaged program under GNOME's compositor (mutter, headless, no X11): a native Wayland
# client whose page loads and reports it to a loopback nginx, which runs on without its hot
# key (one line says why) where no desktop portal runs, and which ends with 0 when its window
# is closed.
source "$(dirname "$0")/lib_wayland.sh"
wl_begin "$@"
command -v nginx >/dev/null || e2e_fail "nginx missing"
wl_mutter

# The report server: nginx on loopback, every request in its access log.
REPORTS=8126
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
  server { listen 127.0.0.1:$REPORTS; root $E2E_TMP/nginx/html; location / { return 204; } }
}
CONF
nginx -p "$E2E_TMP/nginx" -c "$E2E_TMP/nginx/nginx.conf" &
E2E_PIDS+=($!)

e2e_page "$E2E_TMP/web" "#30a050"
cat >>"$E2E_TMP/web/index.html" <<HTML
<script>window.addEventListener('load', function () {
  new Image().src = 'http://127.0.0.1:$REPORTS/report-loaded-' + document.title.replace(/ /g, '_') + '-' +
    getComputedStyle(document.body).backgroundColor.replace(/[^0-9,]/g, '');
});</script>
HTML
# A hot key is asked for, and no desktop portal runs on this bus: the program runs without it.
app=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String": "Mutter Test", "EX_Init_Width": 800, "EX_init_Height": 600,
  "EX_Hotkey": 49240}' MutterTest)
wl_start mutter-test "$app"

reported=""
for _ in $(seq 1 150); do
  kill -0 "$E2E_PID" 2>/dev/null || e2e_fail "the program ended early: $(tail -n 20 "$E2E_TMP/mutter-test.log")"
  reported=$(grep -o "GET /report-loaded-[^ ]*" "$E2E_TMP/nginx/logs/access.log" 2>/dev/null | head -n 1 || true)
  [[ -n "$reported" ]] && break
  sleep 0.2
done
[[ -n "$reported" ]] || e2e_fail "the page did not report its load"
[[ "$reported" == "GET /report-loaded-e2e_page-48,160,80" ]] || e2e_fail "unexpected report: $reported"
e2e_log "the page reported: $reported"
[[ -z "$(ls -A /tmp/.X11-unix)" ]] || e2e_fail "an X server socket appeared: $(ls /tmp/.X11-unix)"
e2e_until 10 grep -q "no global hot key: the desktop portal offers no global shortcuts" "$E2E_TMP/mutter-test.log" || true
lines=$(grep -c "no global hot key: the desktop portal offers no global shortcuts" "$E2E_TMP/mutter-test.log" || true)
[[ "$lines" == 1 ]] || e2e_fail "expected one line about the missing portal, got $lines: $(tail "$E2E_TMP/mutter-test.log")"

[[ $(wl_atspi close "Mutter Test" 20) == closed ]] || e2e_fail "the title bar's close button was not found"
e2e_wait_exit "$E2E_PID" 20
[[ "$E2E_RC" == 0 ]] || e2e_fail "the program ended with $E2E_RC after its close: $(tail -n 20 "$E2E_TMP/mutter-test.log")"
e2e_log "PASS"
