#!/usr/bin/env bash
# Load time of a page with thousands of small assets: the packaged shell showing the page
# from its own archive, against the same shell (URL mode) showing the same folder served by
# nginx. Prints the figures of every run, the medians and the ratio; it never fails on a
# figure.
#
#   bench/asset_page_bench.sh [build folder] [runs] [pictures] [files]
#                             (default: build, 5 runs, 3000 pictures, 7448 files)
#
# The site is an icon gallery as such packages ship: <files> small SVG files in 30 folders,
# of which the page shows the first <pictures>. Time: the page's own performance.now() at
# its load event (from the start of its navigation, so the programs' start-up is left out),
# sent by the page to nginx (an access-log line) in both cases, so both figures travel the
# same way. Each run starts a fresh program with an empty browser profile; nginx sends no
# validators (no ETag, no Last-Modified), as our server, so neither side answers from the
# engine's disk cache. Runs alternate which side goes first; one warm-up run each comes
# first.
#
# Needs: root (private network and mount namespaces, as the end-to-end tests), Xvfb,
# openbox, xdotool, dbus-daemon, nginx, python3, and the targets vela-pack and Vela_Run.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build_arg=${1:-build}
runs=${2:-5}
pictures=${3:-3000}
files=${4:-7448}
for n in "$runs" "$pictures" "$files"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "runs, pictures and files must be positive numbers: $n" >&2; exit 2; }
done
((pictures <= files)) || { echo "pictures ($pictures) must not exceed files ($files)" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "run as root (private namespaces, as the end-to-end tests)" >&2; exit 2; }
for tool in nginx python3 xdotool dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
# shellcheck source=SCRIPTDIR/../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
e2e_begin "$build_arg" "$runs" "$pictures" "$files"
# The stripped shell that vela-pack packs by default.
[[ -x $E2E_SHELL-template ]] && E2E_SHELL=$E2E_SHELL-template

timeout_seconds=120
exec {sleep_fd}<> <(:)
nap() { read -r -t "$1" -u "$sleep_fd" || true; }

# A session bus of the user, as a desktop session has one.
e2e_user_bus

# nginx serves the site and takes the page's report; its port is chosen before the page is
# written, as the page names it.
nginx_port=$(bench_free_port)
web=$E2E_TMP/web
python3 - "$web" "$pictures" "$files" "$nginx_port" <<'PY'
import os, random, sys
web, pictures, files, port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rng = random.Random(7)
names = []
for i in range(files):
    folder = os.path.join(web, "icons", "set%02d" % (i % 30))
    os.makedirs(folder, exist_ok=True)
    shapes = []
    for _ in range(rng.randint(3, 12)):
        x, y, r = rng.randint(2, 22), rng.randint(2, 22), rng.randint(1, 9)
        colour = "#%06x" % rng.randint(0, 0xFFFFFF)
        shapes.append('<circle cx="%d" cy="%d" r="%d" fill="%s" stroke="#%06x" stroke-width="%.1f"/>'
                      % (x, y, r, colour, rng.randint(0, 0xFFFFFF), rng.random() * 2))
        shapes.append('<path d="M%d %dL%d %dL%d %dZ" fill="none" stroke="%s"/>'
                      % tuple([rng.randint(0, 24) for _ in range(6)] + [colour]))
    name = "icons/set%02d/icon-%05d.svg" % (i % 30, i)
    with open(os.path.join(web, name), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
                + "".join(shapes) + "</svg>\n")
    names.append(name)
with open(os.path.join(web, "index.html"), "w") as f:
    f.write('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Gallery</title>\n')
    f.write('<style>body{margin:4px;font:12px sans-serif} img{width:24px;height:24px;margin:1px}</style>\n')
    f.write('<script>window.addEventListener("load", function () {\n'
            '  var ms = performance.now().toFixed(1);\n'
            '  fetch("http://127.0.0.1:%s/__loaded__?ms=" + ms, {mode: "no-cors"}).catch(function () {});\n'
            '});</script>\n</head><body>\n' % port)
    for name in names[:pictures]:
        f.write('<img src="%s" alt="">\n' % name)
    f.write("</body></html>\n")
PY
chmod -R a+rX "$web"

access_log=$E2E_TMP/nginx/logs/access.log
bench_nginx "$E2E_TMP/nginx" "$web" "$nginx_port" "log_format report '\$request_uri';
  access_log $access_log report;
  etag off;
  if_modified_since off;
  add_header Last-Modified \"\";" || e2e_fail "nginx did not start"
E2E_PIDS+=("$nginx_pid")
: >"$access_log"

base_options=$(cat "$root/examples/demo/options.json")
archive_program=$(e2e_pack "$web" "$base_options" Gallery)
url_options=$(python3 -c 'import json, sys
o = json.loads(sys.argv[1]); o["EX_is_URL"] = True; o["EX_Web_URL_File"] = sys.argv[2]; print(json.dumps(o))' \
  "$base_options" "http://127.0.0.1:$nginx_port/index.html")
# URL mode shows the address; its archive holds one placeholder page.
mkdir -p "$E2E_TMP/web-url"
echo '<!DOCTYPE html>' >"$E2E_TMP/web-url/index.html"
chmod -R a+rX "$E2E_TMP/web-url"
url_program=$(e2e_pack "$E2E_TMP/web-url" "$url_options" GalleryUrl)

# run_one <run name> <program> : sets LOAD_MS (the page's load event, from its navigation).
run_one() {
  local name=$1 program=$2 before i line ms=""
  rm -rf "$E2E_HOME/.config" "$E2E_HOME/.cache" "$E2E_HOME/.local"
  mkdir -p "$E2E_HOME/.config"
  chown "$E2E_USER_ID:$E2E_USER_ID" "$E2E_HOME/.config"
  nap 1
  before=$(wc -l <"$access_log")
  e2e_start "$name" "$program"
  local pid=$E2E_PID
  for ((i = 0; i < timeout_seconds * 10; i++)); do
    line=$(tail -n +"$((before + 1))" "$access_log" | grep -m1 '^/__loaded__?ms=' || true)
    [[ -n $line ]] && { ms=${line#/__loaded__?ms=}; break; }
    kill -0 "$pid" 2>/dev/null || e2e_fail "$name: the program ended before the page loaded"
    nap 0.1
  done
  [[ -n $ms ]] || e2e_fail "$name: no load report within ${timeout_seconds}s"
  LOAD_MS=${ms%.*}
  kill -TERM "$pid" 2>/dev/null || true
  e2e_wait_exit "$pid" 20
  [[ $E2E_RC == timeout ]] && { kill -KILL "$pid" 2>/dev/null || true; e2e_wait_exit "$pid" 5; }
  # The engine's processes go with the program; wait for them so the next run starts alone.
  for ((i = 0; i < 100; i++)); do pgrep -u "$E2E_USER_ID" -f WebKit >/dev/null || break; nap 0.1; done
}

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "site: $files SVG files ($(du -sk "$web/icons" | cut -f1) KiB), page shows $pictures;" \
  "packed program $(stat -c %s "$archive_program") bytes"
run_one warmup-archive "$archive_program"
echo "warm-up archive: load ${LOAD_MS} ms"
run_one warmup-nginx "$url_program"
echo "warm-up nginx:   load ${LOAD_MS} ms"
ours="" peer=""
for ((run = 1; run <= runs; run++)); do
  for side in $( ((run % 2)) && echo "archive nginx" || echo "nginx archive"); do
    if [[ $side == archive ]]; then
      run_one "archive-$run" "$archive_program"
      ours+="$LOAD_MS "
    else
      run_one "nginx-$run" "$url_program"
      peer+="$LOAD_MS "
    fi
    printf '%-7s run %-2s load event %6d ms after the navigation started\n' "$side" "$run" "$LOAD_MS"
  done
done
o=$(tr ' ' '\n' <<<"$ours" | grep . | bench_median | xargs printf '%.0f')
p=$(tr ' ' '\n' <<<"$peer" | grep . | bench_median | xargs printf '%.0f')
ratio=$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.2f", a / b }')
echo
printf 'medians of %d runs: from the archive %d ms, from nginx %d ms, ratio %s (goal <= 1.00)\n' "$runs" "$o" "$p" "$ratio"
echo "machine after the runs: load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'RESULT\t%s\t%s\t%s\t%s\t%s\n' "page of $pictures pictures ($files files), load event (ms)" "$o" "nginx $p" \
  "$ratio" "<= 1.00"
