#!/usr/bin/env bash
# Requests per second and p99 latency of the local web server answering a 2 KB entry of a
# 500-entry encrypted archive (opened anew for every request), against nginx serving the
# same files unpacked from disk. Both on loopback, wrk with 64 connections. Prints the
# figures and the ratios; it never fails on a figure.
#
# The archive holds two kinds of 2 KB script files, 250 of each: script text (deflates to
# about a third, as web content does) and base64 of random bytes (deflates hardly at all,
# so every request decrypts about 1.5 KB). Both kinds are measured.
#
#   bench/web_server_bench.sh <build folder> [seconds per run] [rounds]
#
# Needs: wrk, nginx, Info-ZIP zip, and <build>/bench/serve_archive (target serve_archive).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
rounds=${3:-2}
server=$build/bench/serve_archive
settings=$build/generated/build_settings.h
for tool in wrk nginx zip; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done
[[ -x $server ]] || { echo "build the serve_archive target first: $server" >&2; exit 2; }
password=$(sed -n 's/.*kArchivePassword\[\] = "\(.*\)";/\1/p' "$settings")

work=$(mktemp -d /tmp/vela-web-bench-XXXXXX)
server_pid=
nginx_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# 250 script files of 2048 bytes of script text, 250 of base64 of random bytes.
mkdir -p "$work/site/js" "$work/site/raw" "$work/app"
for i in $(seq 1 250); do
  awk -v i="$i" 'BEGIN { srand(i); s = "";
    for (j = 1; length(s) < 2048; j++) s = s sprintf("function f%d_%d(a,b){return a*%d+b;}\n", i, j, int(rand() * 1000));
    printf "%s", substr(s, 1, 2048) }' >"$work/site/js/f$i.js"
  head -c 1536 /dev/urandom | base64 -w 0 >"$work/site/raw/r$i.js"
done
(cd "$work/site" && zip -q -r -D -X -P "$password" "$work/UI.zip" .)
# nginx's workers may run as another user when started by root.
chmod 755 "$work"
chmod -R a+rX "$work/site"

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
port_ours=$(free_port)
port_nginx=$(free_port)
while [[ $port_nginx == "$port_ours" ]]; do port_nginx=$(free_port); done

"$server" "$work/app" "$port_ours" >"$work/address" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 50); do [[ $(wc -l <"$work/address") -ge 2 ]] && break; sleep 0.1; done
address=$(head -n 1 "$work/address")
[[ $address == http://* ]] || { echo "server did not start: $(cat "$work/server.err")" >&2; exit 1; }
# The server opens the archive for each request, so it can be put in place now.
archive=$(sed -n 2p "$work/address")
mkdir -p "$(dirname "$archive")"
mv "$work/UI.zip" "$archive"
base_ours=${address%index.html}

mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  types { application/javascript js; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port_nginx;
    root $work/site;
  }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>"$work/nginx/start.err" &
nginx_pid=$!
base_nginx=http://127.0.0.1:$port_nginx/
for _ in $(seq 1 50); do curl -fs -o /dev/null "${base_nginx}js/f125.js" && break; sleep 0.1; done

# Both must serve the same bytes before anything is measured.
for entry in js/f125.js raw/r125.js; do
  [[ $(stat -c %s "$work/site/$entry") == 2048 ]] || { echo "fixture $entry is not 2048 bytes" >&2; exit 1; }
  cmp <(curl -fsS "$base_ours$entry") "$work/site/$entry"
  cmp <(curl -fsS "$base_nginx$entry") "$work/site/$entry"
done

# wrk --latency: "Requests/sec: N" and the "99% X" line (units us, ms or s).
run_wrk() {
  local out
  out=$(wrk -t2 -c64 -d"${seconds}s" --latency "$1")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; print v}' <<<"$out")
  echo "$rps $p99"
}

echo "web server bench: 2 KB entry of a 500-entry encrypted archive, wrk -t2 -c64 -d${seconds}s, $(nproc) cores"
echo "archive: $(stat -c %s "$archive") bytes; server threads: default (one per core, at least 2)"
printf '%-12s %-6s %12s %12s %12s %12s %8s\n' entry round ours_req/s nginx_req/s ours_p99_ms nginx_p99_ms ratio
results=()
for entry in js/f125.js raw/r125.js; do
  # script text: at least nginx's rate; incompressible text: 0.8 of it
  goal_of=">= 1.00"
  [[ $entry == raw/* ]] && goal_of=">= 0.80"
  wrk -t2 -c64 -d2s "$base_ours$entry" >/dev/null
  wrk -t2 -c64 -d2s "$base_nginx$entry" >/dev/null
  for round in $(seq 1 "$rounds"); do
    read -r ours_rps ours_p99 < <(run_wrk "$base_ours$entry")
    read -r nginx_rps nginx_p99 < <(run_wrk "$base_nginx$entry")
    ratio=$(awk -v a="$ours_rps" -v b="$nginx_rps" 'BEGIN { printf "%.2f", a / b }')
    printf '%-12s %-6s %12s %12s %12s %12s %8s\n' "$entry" "$round" "$ours_rps" "$nginx_rps" "$ours_p99" "$nginx_p99" "${ratio}x"
    results+=("$(printf 'RESULT\t%s\t%s\t%s\t%s\t%s' \
      "500 entries, $entry round $round, req/s (p99 ours $ours_p99 ms, nginx $nginx_p99 ms)" "$ours_rps" "$nginx_rps" \
      "$ratio" "$goal_of")")
  done
done
printf '%s\n' "${results[@]}"
echo "goal: ours_req/s at least 1.0x nginx_req/s on script text, 0.8x on incompressible text"
