#!/usr/bin/env bash
# A seek to the middle of a large MP4 in the shell: from the program's own archive, against
# the same page and file served by nginx and shown by the same shell (external address).
# The video (H.264, about MB megabytes, default 263) is made here with GStreamer. The page
# loads it, plays half a second, then sets currentTime to half the duration and reports
# the milliseconds to "seeked"; runs alternate between the two programs. Prints the
# figures and RESULT lines; it never fails on a figure.
#
#   bench/media_seek_bench.sh [build folder] [runs, default 5] [MB, default 263]
#
# Pin it to the cores to measure: taskset -c 12,13 bench/media_seek_bench.sh build
# Needs: root (private namespaces, as the end-to-end tests), Xvfb, openbox, xdotool,
# GStreamer (x264enc, mp4mux), nginx, and the targets vela-pack and Vela_Run.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build_arg=${1:-build}
runs=${2:-5}
megabytes=${3:-263}
# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
# shellcheck source=SCRIPTDIR/../tests/e2e/lib.sh
source "$root/tests/e2e/lib.sh"
# shellcheck source=SCRIPTDIR/../tests/e2e/lib_browser.sh
source "$root/tests/e2e/lib_browser.sh"
e2e_begin "$build_arg" "$runs" "$megabytes"
[[ -x $E2E_SHELL-template ]] && E2E_SHELL=$E2E_SHELL-template
command -v gst-launch-1.0 >/dev/null || e2e_fail "gst-launch-1.0 missing (scripts/install-deps.sh)"

web=$E2E_TMP/web
mkdir -p "$web"
# Snow does not compress: the bit rate makes the size. 60 seconds, a key frame a second.
seconds=60
kbits=$((megabytes * 8000 / seconds))
gst-launch-1.0 -q videotestsrc num-buffers=$((seconds * 30)) pattern=snow ! \
  video/x-raw,width=640,height=360,framerate=30/1 ! x264enc key-int-max=30 bitrate=$kbits speed-preset=ultrafast ! \
  mp4mux faststart=true ! filesink location="$web/clip.mp4" >"$E2E_TMP/gst.log" 2>&1 ||
  e2e_fail "making the MP4 failed: $(cat "$E2E_TMP/gst.log")"
e2e_log "video: $(stat -c %s "$web/clip.mp4") bytes"

report_port=8125
mkdir -p "$E2E_TMP/reports"
e2e_other_origin "$E2E_TMP/reports" "$report_port"
cat >"$web/index.html" <<HTML
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>seek</title></head>
<body style="margin:0;background:#202020">
<video id="v" width="320" height="180" muted playsinline></video>
<script>
function report(n) { new Image().src = 'http://127.0.0.1:$report_port/report-' + encodeURIComponent(n); }
function once(v, name) { return new Promise(function (done) { v.addEventListener(name, done, { once: true }); }); }
(async function () {
  const v = document.getElementById('v');
  v.addEventListener('error', function () { report('error-' + (v.error ? v.error.code : '?')); });
  const meta = once(v, 'loadedmetadata');
  v.src = 'clip.mp4';
  await meta;
  await v.play();
  while (v.currentTime < 0.5) await once(v, 'timeupdate');
  v.pause();
  const seeked = once(v, 'seeked');
  const start = performance.now();
  v.currentTime = v.duration / 2;
  await seeked;
  report('seek-' + Math.round(performance.now() - start));
})();
</script></body></html>
HTML
chmod -R a+rX "$web"
nginx_port=$(bench_free_port)
bench_nginx "$E2E_TMP/nginx" "$web" "$nginx_port" || e2e_fail "nginx did not start"
E2E_PIDS+=("$nginx_pid")

options='"EX_Title_String":"Vela Seek","EX_Init_Width":640,"EX_init_Height":400,"EX_Language_ID":2'
archive_program=$(e2e_pack "$web" "{$options}" SeekArchive)
mkdir -p "$E2E_TMP/placeholder"
echo '<!DOCTYPE html><title>not shown</title>' >"$E2E_TMP/placeholder/index.html"
nginx_program=$(e2e_pack "$E2E_TMP/placeholder" "{$options,\"EX_is_URL\":true,
  \"EX_Web_URL_File\":\"http://127.0.0.1:$nginx_port/index.html\"}" SeekNginx)
declare -A figures
reports=0
seek_reports() { grep -c "GET /report-seek-" "$E2E_TMP/other-$report_port.log" || true; }
one_run() {
  local kind=$1 run=$2 program wid ms i
  program=$archive_program
  [[ $kind == nginx ]] && program=$nginx_program
  e2e_start "$kind$run" "$program"
  local pid=$E2E_PID
  wid=$(e2e_wait_window "Vela Seek" 60) || e2e_fail "$kind $run: no window"
  reports=$((reports + 1))
  for ((i = 0; i < 1200; i++)); do
    (($(seek_reports) >= reports)) && break
    sleep 0.1
  done
  (($(seek_reports) >= reports)) ||
    e2e_fail "$kind $run: no seek report; reports: $(grep -o 'GET /report-[^ ]*' "$E2E_TMP/other-$report_port.log" | tr '\n' ' ')"
  ms=$(grep -o "GET /report-seek-[0-9]*" "$E2E_TMP/other-$report_port.log" | sed -n "${reports}p" | sed 's/.*-//')
  echo "$kind run $run: seek to 50 % in $ms ms"
  figures[$kind]+="$ms "
  e2e_close "$wid" "$pid"
}
for ((run = 1; run <= runs; run++)); do
  if ((run % 2)); then
    one_run archive "$run"
    one_run nginx "$run"
  else
    one_run nginx "$run"
    one_run archive "$run"
  fi
done
ours=$(tr ' ' '\n' <<<"${figures[archive]}" | grep . | bench_median)
peer=$(tr ' ' '\n' <<<"${figures[nginx]}" | grep . | bench_median)
echo "median of $runs: archive $ours ms, nginx $peer ms"
bench_result "seek to 50 % of a $megabytes MB MP4 in the shell (ms, median of $runs)" "$ours" "$peer" "<= 2.00"
