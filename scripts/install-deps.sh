#!/usr/bin/env bash
# Installs what the build, the app and the tests need: Debian packages and the
# front-end's locked npm packages. Idempotent: does nothing when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ pkg-config git
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-serialport-dev qt6-connectivity-dev qt6-serialbus-dev
  qt6-httpserver-dev qt6-websockets-dev qtkeychain-qt6-dev libgl-dev
  libbrotli-dev liblzma-dev libssl-dev zlib1g-dev libzip-dev libsodium-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev
  clang xvfb xauth x11-utils openbox imagemagick socat chromium minisign curl
  mbpoll python3-pymodbus python3-serial python3-serial-asyncio  # independent Modbus peers of the tests
  fonts-noto-cjk  # zh and cht texts render as boxes without a CJK font
  gnome-keyring dbus-x11 libsecret-tools  # the credential store's tests: a private keyring, checked with secret-tool
  opencc librsvg2-bin python3-fonttools python3-brotli  # web/art: cht texts from zh, the icon PNGs, the .woff icon font
)
# The front-end's build tools (vite, rolldown) need Node.js 20.19 or later;
# Debian 12's own nodejs is 18, so a stock machine needs a newer one first.
node_min="20.19.0"
node_ok() { [ "$(printf '%s\n%s\n' "$node_min" "$1" | sort -V | head -n 1)" = "$node_min" ]; }
check_node() {
  local found
  found=$(node --version 2>/dev/null | sed 's/^v//')
  if ! node_ok "$found"; then
    echo "Node.js $node_min or later is needed to build the front-end; found ${found:-none}. Install a newer Node.js (with npm), then run this again." >&2
    exit 1
  fi
}
if command -v node >/dev/null 2>&1; then check_node; else packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Installing the missing Debian packages needs root: run this as root or install sudo. Missing: ${missing[*]}" >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  echo "Installing Debian packages: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
check_node

# npm ci only when the lock file changed since the last install.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund)
fi
