#!/bin/bash
# Video in the packaged shell: a WebM (VP8/Vorbis) and an MP4 (H.264/AAC) video, made here
# with GStreamer and large enough to be sent while they are read, play from the program's
# own server, and seek to the middle and to the end: "seeked" fires and currentTime is the
# asked-for time. The engine's requests for a part of each file get that part (206).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/lib_browser.sh"
e2e_begin "$@"

command -v gst-launch-1.0 >/dev/null || e2e_fail "gst-launch-1.0 missing (scripts/install-deps.sh)"
web="$E2E_TMP/web"
mkdir -p "$web/media"
# 10 seconds of picture and sound each, a key frame every second, about 1.5 MB.
video="videotestsrc num-buffers=300 pattern=snow ! video/x-raw,width=320,height=240,framerate=30/1"
audio="audiotestsrc num-buffers=430 ! audioconvert"
# shellcheck disable=SC2086
gst-launch-1.0 -q $video ! vp8enc keyframe-max-dist=30 target-bitrate=1200000 deadline=1 ! webmmux name=m ! \
  filesink location="$web/media/clip.webm" $audio ! vorbisenc ! m. >"$E2E_TMP/gst-webm.log" 2>&1 ||
  e2e_fail "making the WebM failed: $(cat "$E2E_TMP/gst-webm.log")"
# shellcheck disable=SC2086
gst-launch-1.0 -q $video ! x264enc key-int-max=30 bitrate=1200 ! mp4mux name=m faststart=true ! \
  filesink location="$web/media/clip.mp4" $audio ! avenc_aac ! m. >"$E2E_TMP/gst-mp4.log" 2>&1 ||
  e2e_fail "making the MP4 failed: $(cat "$E2E_TMP/gst-mp4.log")"
for f in "$web"/media/clip.*; do
  size=$(stat -c %s "$f")
  ((size > 1048576)) || e2e_fail "$f is only $size bytes: too small to be sent while it is read"
done

other=8125
mkdir -p "$E2E_TMP/other"
e2e_other_origin "$E2E_TMP/other" "$other"
cat >"$web/index.html" <<HTML
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>media</title></head>
<body style="margin:0;background:#202020">
<video id="v" width="320" height="240" muted playsinline></video>
<script>
function report(n) { new Image().src = 'http://127.0.0.1:$other/report-' + encodeURIComponent(n); }
function once(v, name) { return new Promise(function (done) { v.addEventListener(name, done, { once: true }); }); }
async function seek(v, tag, where, t) {
  const seeked = once(v, 'seeked');
  v.currentTime = t;
  await seeked;
  report(tag + '-seeked-' + where + '-' + (Math.abs(v.currentTime - t) < 0.001 ? 'at' : 'off-' + v.currentTime + '-of-' + t));
}
// The engine's own requests for a part of the file get that part (206), byte-exact.
async function ranges(tag, src) {
  const whole = new Uint8Array(await (await fetch(src)).arrayBuffer());
  const from = Math.floor(whole.length / 2) - 1000, to = Math.floor(whole.length / 2) + 999;
  const r = await fetch(src, { headers: { Range: 'bytes=' + from + '-' + to } });
  const part = new Uint8Array(await r.arrayBuffer());
  const same = part.length === 2000 && part.every(function (b, i) { return b === whole[from + i]; });
  report(tag + '-range-' + r.status + '-' + (r.headers.get('Content-Range') === 'bytes ' + from + '-' + to + '/' + whole.length && same ? 'exact' : 'wrong'));
}
async function check(tag, src) {
  await ranges(tag, src);
  const v = document.getElementById('v');
  v.addEventListener('error', function () { report(tag + '-error-' + (v.error ? v.error.code : '?')); });
  const meta = once(v, 'loadedmetadata');
  v.src = src;
  await meta;
  report(tag + '-duration-' + Math.round(v.duration));
  await v.play();
  while (v.currentTime < 0.5) await once(v, 'timeupdate');
  report(tag + '-played');
  v.pause();
  await seek(v, tag, 'middle', v.duration / 2);
  await seek(v, tag, 'end', v.duration);
}
(async function () {
  report('start');
  try {
    await check('webm', 'media/clip.webm');
    await check('mp4', 'media/clip.mp4');
  } catch (e) {
    report('exception-' + e);
  }
})();
</script></body></html>
HTML

program=$(e2e_pack "$web" '{"EX_Title_String":"Vela Media","EX_Init_Width":640,"EX_init_Height":480,
  "EX_Language_ID":2}' Media)
e2e_start shell "$program"
pid=$E2E_PID
wid=$(e2e_wait_window "Vela Media" 30) || e2e_fail "no window"
e2e_wait_report $other start 30 || e2e_fail "the page did not run"
for tag in webm mp4; do
  for step in range-206-exact duration-10 played seeked-middle-at seeked-end-at; do
    e2e_wait_report $other "$tag-$step" 20 ||
      e2e_fail "$tag: no report $step; reports: $(grep -o 'GET /report-[^ ]*' "$E2E_TMP/other-$other.log" | tr '\n' ' ')"
  done
done
e2e_log "reports: $(grep -o 'GET /report-[^ ]*' "$E2E_TMP/other-$other.log" | cut -c13- | tr '\n' ' ')"
e2e_close "$wid" "$pid"
e2e_log "PASS"
