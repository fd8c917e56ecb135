#!/usr/bin/env bash
# Rasterises the application icon's vector sources (written by uiIcons.mjs) into
# the PNGs the front-end serves: 160 px, twice the About dialog's 80 px; the
# shell scales /app-icon.png down to its 32 px taskbar icon.
set -euo pipefail
cd "$(dirname "$0")"
for name in app-icon app-icon-nbg app-icon-circle; do
  rsvg-convert -w 160 -h 160 "$name.svg" -o "../public/$name.png"
done
