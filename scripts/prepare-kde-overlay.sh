#!/usr/bin/env bash
# Prepares the KDE stack that tests/e2e/shell_kde_portal_hotkey.sh runs against, without
# installing it on the machine: in a private mount namespace, /usr, /etc and /var are
# overlays whose upper folders lie under the target folder, and apt installs kwin_wayland,
# KDE's shortcut service, the desktop portal, its KDE back end and Qt's Wayland plugin into
# them (about 300 MB, from the machine's own apt sources). The test mounts the folders
# read-only over its own /usr, /etc and /var. Needs root.
# The target must lie outside /usr, /etc and /var (overlay layers may not nest).
#   scripts/prepare-kde-overlay.sh [target]   (default: $VELA_KDE_OVERLAY or /opt/vela-kde-overlay)
set -euo pipefail
target=${1:-${VELA_KDE_OVERLAY:-/opt/vela-kde-overlay}}
[[ $(id -u) -eq 0 ]] || {
  echo "needs root" >&2
  exit 1
}
case "$(realpath -m "$target")/" in
  /usr/* | /etc/* | /var/*)
    echo "the target must lie outside /usr, /etc and /var" >&2
    exit 1
    ;;
esac
if [[ -z "${VELA_KDE_IN_NAMESPACE:-}" ]]; then
  mkdir -p "$target"
  exec unshare -m --propagation private env VELA_KDE_IN_NAMESPACE=1 bash "$0" "$target"
fi
for d in usr etc var; do
  mkdir -p "$target/$d" "$target/.work/$d"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$target/$d,workdir=$target/.work/$d" "/$d"
done
mount -t tmpfs tmpfs /run
# No service of the packages starts here.
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends \
  xdg-desktop-portal xdg-desktop-portal-kde kwin-wayland libkf5globalaccel-bin qtwayland5
rm -f /usr/sbin/policy-rc.d
echo "KDE overlay ready in $target"
