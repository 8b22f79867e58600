#!/usr/bin/env bash
# Installs the Debian packages Arklet builds and tests with, only those that are missing.
set -euo pipefail

packages=(g++ cmake ninja-build ccache pkg-config git
          qt6-base-dev qt6-svg-dev qt6-httpserver-dev qcoro-qt6-dev libsecret-1-dev libcurl4-openssl-dev libssl-dev
          libgl-dev libxcb1-dev libxcb-xtest0-dev
          dbus dbus-x11 gnome-keyring at-spi2-core curl clang-format xvfb)
[ "${1:-}" = "--with-bench" ] && packages+=(time)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
