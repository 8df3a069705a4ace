# Helpers of the HTTP benchmarks (sourced): our server and nginx on loopback, wrk, and the
# result lines that scripts/bench.sh gathers into its table.
#
# A script that sources this sets `work` (its temporary folder) first; the servers it
# starts are stopped and the folder removed when it exits.

bench_pids=()
bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  [[ -n ${work:-} ]] && rm -rf "$work"
}
trap bench_cleanup EXIT

bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
  done
}

# The content archive's password of the build (its generated settings header).
bench_password() {
  sed -n 's/.*kArchivePassword\[\] = "\(.*\)";/\1/p' "$1/generated/build_settings.h"
}

bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts <build>/bench/serve_archive on `archive` (moved into its data folder) and sets
# ours_base to the URL of the archive's root folder, ours_pid to the server's process.
bench_start_ours() {
  local build=$1 archive=$2 port
  port=$(bench_free_port)
  mkdir -p "$work/ours"
  "$build/bench/serve_archive" "$work/ours/app" "$port" >"$work/ours/address" 2>"$work/ours/err" &
  ours_pid=$!
  bench_pids+=("$ours_pid")
  for _ in $(seq 1 50); do [[ $(wc -l <"$work/ours/address") -ge 2 ]] && break; sleep 0.1; done
  local address served
  address=$(head -n 1 "$work/ours/address")
  [[ $address == http://* ]] || { echo "server did not start: $(cat "$work/ours/err")" >&2; exit 1; }
  served=$(sed -n 2p "$work/ours/address")
  mkdir -p "$(dirname "$served")"
  mv "$archive" "$served"
  ours_archive=$served
  ours_base=${address%index.html}
}

# bench_nginx_conf <prefix folder> <site root> <port> [more http directives] : writes
# <prefix>/nginx.conf, nginx serving <site root> on 127.0.0.1:<port> with sendfile and no
# access log (unless the more directives name one), its temporary files below <prefix>.
bench_nginx_conf() {
  local prefix=$1 root=$2 port=$3 more=${4:-}
  mkdir -p "$prefix/logs"
  [[ $more == *access_log* ]] || more="access_log off;
  $more"
  cat >"$prefix/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log warn;
events { worker_connections 1024; }
http {
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  default_type application/octet-stream;
  types { application/javascript js; text/html html; image/svg+xml svg; }
  client_body_temp_path $prefix/body;
  proxy_temp_path $prefix/proxy;
  fastcgi_temp_path $prefix/fastcgi;
  uwsgi_temp_path $prefix/uwsgi;
  scgi_temp_path $prefix/scgi;
  $more
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
}

# bench_nginx <prefix folder> <site root> <port> [more http directives] : starts nginx as
# bench_nginx_conf configures it and waits until it answers; sets nginx_pid (its master; the
# workers are its children). The caller stops it.
bench_nginx() {
  local prefix=$1 port=$3
  bench_nginx_conf "$@"
  nginx -c "$prefix/nginx.conf" -p "$prefix" 2>"$prefix/start.err" &
  nginx_pid=$!
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "nginx did not start: $(cat "$prefix/start.err")" >&2
  return 1
}

# Starts nginx serving the folder `root` and sets nginx_base, nginx_pid.
bench_start_nginx() {
  local root=$1 port
  port=$(bench_free_port)
  chmod 755 "$work"
  chmod -R a+rX "$root"
  bench_nginx "$work/nginx" "$root" "$port"
  bench_pids+=("$nginx_pid")
  nginx_base=http://127.0.0.1:$port/
}

# wrk -t2 -c64 for `seconds` on a URL (with an optional Lua script): "<req/s> <p99 ms>".
bench_wrk() {
  local url=$1 seconds=$2 script=${3:-} out
  out=$(wrk -t2 -c64 -d"${seconds}s" --latency ${script:+-s "$script"} "$url")
  awk '/^Requests\/sec:/ {rps=$2}
       $1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms/,"",v)}
                    else if (v ~ /s$/) {sub(/s/,"",v); v*=1000}; p99=v}
       END {print rps, p99}' <<<"$out"
}

# One row of the table of scripts/bench.sh: figure, ours, peer, ratio (ours / peer), goal.
bench_result() {
  local figure=$1 ours=$2 peer=$3 goal=$4 ratio
  ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f", a / b }')
  printf 'RESULT\t%s\t%s\t%s\t%s\t%s\n' "$figure" "$ours" "$peer" "$ratio" "$goal"
}

# The median of the numbers on standard input.
bench_median() {
  sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else printf "%.4f\n", (v[NR/2]+v[NR/2+1])/2}'
}
