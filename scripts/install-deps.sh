#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and running the
# demo need (among them the GStreamer plugins WebKitGTK plays media with: base and good
# for WebM, libav for MP4 with H.264 and AAC; the tools and ugly for the test videos made
# with gst-launch-1.0 and x264enc), and the Windows cross-build: MinGW-w64 (its -posix
# compilers), zlib and libgcrypt built for it, Wine to run its tests, and wrestool
# (icoutils) that reads packed Windows programs' resources in a test; then the WebView2 SDK
# for the Windows build (scripts/restore-webview2.sh, when dotnet is present; python3 makes
# the stand-in runtime's bases from the SDK's WebView2.h). Safe to
# run again: apt-get and the restore skip what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang clang-format clang-tidy
  libclang-rt-14-dev llvm
  zlib1g-dev libssl-dev rapidjson-dev libmicrohttpd-dev libcurl4-openssl-dev libelf-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb openbox xdotool x11-utils imagemagick dbus-x11 at-spi2-core
  libdbusmenu-glib-dev libsystemd-dev systemd
  trayer haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils python3-pyatspi wmctrl
  fonts-wqy-microhei dbus
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  weston mutter python3-dbus python3-gi gir1.2-glib-2.0
  libwayland-dev libwayland-bin wayland-protocols
  gstreamer1.0-tools gstreamer1.0-plugins-ugly
  curl zip unzip p7zip-full openssl iproute2 util-linux wrk nginx-light hyperfine binutils
  libgdk-pixbuf-2.0-dev dpkg-dev lintian desktop-file-utils appstream libglib2.0-bin rpm librsvg2-common time
  systemd-container mmdebstrap
  mingw-w64 wine64 libz-mingw-w64-dev libgcrypt-mingw-w64-dev icoutils python3
  msitools wixl osslsigncode
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

# The WebView2 SDK of the Windows build, from NuGet through the .NET SDK where the machine
# has it (no Debian package carries it); the Linux build does not need it.
if command -v dotnet >/dev/null; then
  "$(dirname "$0")/restore-webview2.sh" "$(dirname "$0")/../build-windows" >/dev/null
  echo "install-deps: WebView2 SDK restored into build-windows/webview2"
else
  echo "install-deps: no .NET SDK (dotnet): the Windows build cannot restore the WebView2 SDK" >&2
fi
