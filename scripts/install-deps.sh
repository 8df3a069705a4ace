#!/usr/bin/env bash
# Installs every Debian package that building, testing, benchmarking and running the
# demo need (among them the GStreamer plugins WebKitGTK plays media with: base and good
# for WebM, libav for MP4 with H.264 and AAC; the tools and ugly for the test videos made
# with gst-launch-1.0 and x264enc). Safe to run again: apt-get skips what is
# already there.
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
  msitools wixl mingw-w64 wine64 osslsigncode
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
