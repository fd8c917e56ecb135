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
too_old() {
  echo "Node.js $node_min or later is needed to build the front-end; $1. Install a newer Node.js (with npm), then run this again." >&2
  exit 1
}
check_node() {
  local found
  found=$(node --version 2>/dev/null | sed 's/^v//')
  node_ok "$found" || too_old "found ${found:-none}"
  if ! command -v npm >/dev/null 2>&1; then
    echo "npm is needed to install the front-end's packages; Node.js $found was found without it. Install npm, then run this again." >&2
    exit 1
  fi
}
if command -v node >/dev/null 2>&1; then
  check_node
else
  # Settled before anything is installed: Debian's own nodejs only where it is new enough.
  # "18.19.0+dfsg-6~deb12u2" reads as 18.19.0; with no package lists yet it is checked once installed.
  offered=$(apt-cache policy nodejs 2>/dev/null | sed -n 's/^ *Candidate: *\([0-9]*:\)\{0,1\}\([0-9.]*\).*/\2/p')
  if [ -n "$offered" ] && ! node_ok "$offered"; then too_old "this system's packages offer $offered"; fi
  packages+=(nodejs npm)
fi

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
