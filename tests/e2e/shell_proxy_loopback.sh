#!/bin/bash
# With a proxy set for the user (http_proxy), the program's own pages on loopback are still
# loaded directly, never through the proxy; other addresses keep going through it.
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"

proxy=3128
mkdir -p "$E2E_TMP/proxy"
# The "proxy" answers every request with a red page and logs its request line.
cat >"$E2E_TMP/proxy/index.html" <<'HTML'
<!DOCTYPE html><html><body style="margin:0;height:100%;background:#ff0000"></body></html>
HTML
cat >"$E2E_TMP/proxy.py" <<'PY'
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        sys.stderr.write("PROXIED %s\n" % self.path)
        sys.stderr.flush()
        body = open(sys.argv[2], "rb").read()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
PY
python3 "$E2E_TMP/proxy.py" "$proxy" "$E2E_TMP/proxy/index.html" >"$E2E_TMP/proxy.log" 2>&1 &
E2E_PIDS+=($!)
for i in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$proxy/ready" && break; sleep 0.1; done

mkdir -p "$E2E_TMP/web"
cat >"$E2E_TMP/web/index.html" <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>direct</title></head>
<body style="margin:0;height:100%;background:#40a040">
<script>new Image().src = 'http://elsewhere.test/through-the-proxy.png';</script></body></html>
HTML
program=$(e2e_pack "$E2E_TMP/web" '{"EX_Title_String":"Proxy Loopback","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Language_ID":2}' ProxyLoopback)
# A session bus as a desktop has one: the proxy settings are read through it, and without one
# every look-up would try to start a bus of its own.
e2e_user_bus
E2E_EXTRA_ENV="$E2E_EXTRA_ENV http_proxy=http://127.0.0.1:$proxy/ https_proxy=http://127.0.0.1:$proxy/"
e2e_start shell "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Proxy Loopback" 60) || e2e_fail "no window: $(cat "$E2E_TMP/shell.log")"
e2e_wait_settled "$wid" 10
read -r left top width height <<<"$E2E_GEOMETRY"
e2e_wait_pixel $((left + width / 2)) $((top + height / 2)) "64,160,64" 30 ||
  e2e_fail "the program's page was not loaded directly: $(cat "$E2E_TMP/proxy.log")"
for i in $(seq 1 50); do grep -q "PROXIED http://elsewhere.test/" "$E2E_TMP/proxy.log" && break; sleep 0.1; done
grep -q "PROXIED http://elsewhere.test/" "$E2E_TMP/proxy.log" || e2e_fail "the proxy is not in effect for other hosts"
# Nothing but the other host's request reached the proxy.
! grep -a "^PROXIED" "$E2E_TMP/proxy.log" | grep -v "^PROXIED /ready$" | grep -qv "^PROXIED http://elsewhere.test/" ||
  e2e_fail "loopback went through the proxy: $(cat "$E2E_TMP/proxy.log")"
e2e_close "$wid" "$pid"
e2e_log "PASS"
