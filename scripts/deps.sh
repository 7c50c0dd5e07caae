#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, test and run,
# when any is missing. Extra package names may be given as arguments.
set -euo pipefail
packages=(g++ cmake make libwxgtk3.2-dev libwxgtk-webview3.2-dev libsqlite3-dev libboost-regex-dev
          libgtest-dev libbenchmark-dev xvfb xauth fonts-wqy-zenhei sqlite3 xdg-utils openssl wx3.2-i18n python3
          dbus-daemon at-spi2-core python3-pyatspi openbox x11-utils "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
