#!/usr/bin/env bash
# Draws the packaging icons in icons/ from the emblem (page/public/favicon.svg). The results are
# committed; run this again only when the emblem changes. Needs librsvg2-bin, imagemagick and icnsutils.
set -euo pipefail
cd "$(dirname "$0")/.."
svg=page/public/favicon.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/$size.png"
done
cp "$work/32.png" icons/32x32.png
cp "$work/128.png" icons/128x128.png
cp "$work/256.png" icons/128x128@2x.png
convert "$work"/{16,24,32,48,64,256}.png icons/icon.ico
png2icns icons/icon.icns "$work"/{16,32,48,128,256,512}.png >/dev/null
