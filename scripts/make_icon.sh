#!/usr/bin/env bash
# Renders the window icon resources/icon.png from the logo resources/symbol.svg.
# Needs ImageMagick; the PNG is committed, so a build never runs this.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
convert -background none -density 96 "$root/resources/symbol.svg" -resize 256x256 "PNG32:$root/resources/icon.png"
echo "$root/resources/icon.png"
