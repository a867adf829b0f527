#!/usr/bin/env bash
# Installs the Debian packages Quillo needs to build and test, only those missing, so a
# second run is quick. Root (or sudo) is needed only when something is missing.
# --run: only what building and running needs (no test locale).
set -euo pipefail

for_tests=1
[ "${1:-}" = "--run" ] && for_tests=0

packages=(
  cmake ninja-build g++ pkg-config
  libglib2.0-dev libexpat1-dev libjson-glib-dev libyaml-cpp-dev libcurl4-openssl-dev openssl python3
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  clang libclang-rt-14-dev
  libxkbcommon-dev xkb-data libx11-data
  libgtk-3-dev libatspi2.0-dev at-spi2-core libayatana-appindicator3-dev libcanberra-dev
  xvfb xclip xdotool dbus-x11 dbus-daemon dbus-bin imagemagick
  libx11-dev libxtst-dev libxi-dev libxkbcommon-x11-dev libx11-xcb-dev
  openbox x11-utils x11-xkb-utils xauth python3-tk
  locales
  dpkg-dev desktop-file-utils appstream groff-base
)

# Month and weekday names in dates follow the user's locale; the tests check one besides C.
ensure_test_locale() {
  [ "$for_tests" -eq 1 ] || return 0
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 || echo "note: de_DE.UTF-8 could not be made"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_test_locale
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ...), or run this again as root." >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_test_locale
