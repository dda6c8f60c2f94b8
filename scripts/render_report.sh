#!/usr/bin/env bash
# Makes a work folder with generated audio and planted problems (clipping, a
# quiet track, a silent one, a mono one, one channel silent, an unreadable
# file, a missing and a shorter version track, junk files, names hostile to
# HTML), writes its check report and renders it with headless Chromium.
# Prints the paths of the report and the picture.
#   scripts/render_report.sh [build-dir] [output.png] [width] [height]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-/tmp/sonaro_report.png}"
width="${3:-1200}"
height="${4:-2600}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target render_report -j2 >/dev/null

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
work="$tmp/ささやき作品 <script>alert('x')&\"体験\""
mkdir -p "$work/wav" "$work/mp3"
gen() { ffmpeg -nostdin -v error -y -f lavfi -i "$1" "${@:2}"; }
gen "sine=f=440:d=15,volume=-20dB,aformat=channel_layouts=stereo" -ar 48000 "$work/wav/01_はじめに.wav"
gen "sine=f=220:d=15,volume=12dB,aformat=channel_layouts=stereo" -ar 48000 "$work/wav/02_耳かき<b>&'clip'\".wav"
gen "anoisesrc=d=15:c=pink:a=0.002,aformat=channel_layouts=stereo" -ar 48000 "$work/wav/03_ささやき.wav"
gen "sine=f=330:d=4,volume=-18dB,apad=whole_dur=16,aformat=channel_layouts=stereo" -ar 48000 "$work/wav/04_おやすみ.wav"
gen "sine=f=550:d=12,volume=-22dB" -ar 44100 "$work/wav/05_おまけトーク.wav"
gen "sine=f=440:d=12,volume=-20dB,pan=stereo|c0=c0|c1=0*c0" -ar 48000 "$work/wav/06_左だけ.wav"
gen "anullsrc=r=48000:cl=stereo:d=3" "$work/wav/07_無音.wav"
gen "sine=f=440:d=15,volume=-20dB,aformat=channel_layouts=stereo" -ar 44100 -b:a 192k "$work/mp3/01_はじめに.mp3"
gen "sine=f=220:d=11,volume=-20dB,aformat=channel_layouts=stereo" -ar 44100 -b:a 192k "$work/mp3/02_耳かき<b>&'clip'\".mp3"
printf 'not audio' >"$work/mp3/08_壊れ.mp3"
for junk in Thumbs.db desktop.ini .DS_Store; do printf 'junk' >"$work/$junk"; done

report="${out%.png}.html"
"$build/tests/render_report" "$work" "$report" A11
rm -f "$out"
profile="$(mktemp -d)"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
  --screenshot="$out" --window-size="$width,$height" "file://$report" >/dev/null 2>&1 || true
rm -rf "$profile"
test -s "$out"
echo "$report"
echo "$out"
