#!/usr/bin/env bash
# Regenerates the application icons and the launcher page's icon from icons/icon.svg.
# Needs librsvg2-bin (rsvg-convert), imagemagick (convert) and icnsutils (png2icns).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
src="$here/icon.svg"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each size is rendered from the vector source, so small sizes stay crisp.
# PNG32 with no metadata: 8-bit RGBA, non-interlaced, byte-identical across runs.
render() {
  local size=$1 out=$2
  rsvg-convert --width "$size" --height "$size" --format png "$src" --output "$work/raw-$size.png"
  convert "$work/raw-$size.png" -strip -interlace none "PNG32:$out"
}

for size in 16 22 24 32 48 64 128 256 512; do
  render "$size" "$work/$size.png"
done

# The freedesktop icon theme's sizes, installed as share/icons/hicolor/<size>x<size>/apps/.
mkdir -p "$here/hicolor"
for size in 16 22 24 32 48 64 128 256 512; do
  cp "$work/$size.png" "$here/hicolor/${size}x${size}.png"
done

cp "$work/32.png" "$here/32x32.png"
cp "$work/128.png" "$here/128x128.png"
cp "$work/256.png" "$here/128x128@2x.png"
cp "$work/256.png" "$root/launcher/icon.png"

convert "$work"/{16,24,32,48,64,128,256}.png "$here/icon.ico"
png2icns "$here/icon.icns" "$work"/{16,32,128,256,512}.png >/dev/null
