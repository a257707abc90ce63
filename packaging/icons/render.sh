#!/usr/bin/env bash
# Renders packaging/icons/quorvane.svg to the PNG sizes the package installs and the window
# compiles in (packaging/icons/hicolor/NxN/apps/quorvane.png). Run it after changing the SVG and
# commit the PNGs: the build does not need a renderer.
# Needs rsvg-convert (librsvg2-bin), or ImageMagick's convert as a fallback.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
svg=$here/quorvane.svg
sizes=(16 24 32 48 64 128 256)

render() {  # render SIZE OUT
  if command -v rsvg-convert >/dev/null; then
    rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio --format png --output "$2" "$svg"
  elif command -v convert >/dev/null; then
    convert -background none -density "$((96 * $1 / 64))" "$svg" -resize "$1x$1" "PNG32:$2"
  else
    echo "render.sh: needs rsvg-convert (apt-get install librsvg2-bin) or ImageMagick" >&2
    exit 1
  fi
}

for size in "${sizes[@]}"; do
  out=$here/hicolor/${size}x${size}/apps/quorvane.png
  mkdir -p "$(dirname "$out")"
  render "$size" "$out"
  echo "render.sh: $out"
done
