#!/usr/bin/env bash
# Builds sonaro, makes a work folder with generated audio that has a few
# planted problems, opens it under a virtual X server, waits for the check
# and saves a screenshot. Prints the screenshot's path.
#   scripts/screenshot.sh [build-dir] [output.png] [seconds to wait]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-/tmp/sonaro_screenshot.png}"
wait_sec="${3:-20}"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target sonaro -j2 >/dev/null

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
work="$tmp/ささやき作品_体験"
mkdir -p "$work/wav" "$work/mp3" "$work/おまけ/空フォルダ"
gen() { ffmpeg -nostdin -v error -y -f lavfi -i "$1" "${@:2}"; }
# A clean stereo track, a clipped one, a very quiet one, one with a long
# silent tail and a mono one; the mp3 folder lacks a track and has one
# that is shorter than its wav.
gen "sine=f=440:d=15,volume=-20dB,aformat=channel_layouts=stereo" -ar 48000 "$work/wav/01_はじめに.wav"
gen "sine=f=220:d=15,volume=12dB,aformat=channel_layouts=stereo" -ar 48000 "$work/wav/02_耳かき.wav"
gen "anoisesrc=d=15:c=pink:a=0.002,aformat=channel_layouts=stereo" -ar 48000 "$work/wav/03_ささやき.wav"
gen "sine=f=330:d=4,volume=-18dB,apad=whole_dur=16,aformat=channel_layouts=stereo" -ar 48000 "$work/wav/04_おやすみ.wav"
gen "sine=f=550:d=12,volume=-22dB" -ar 44100 "$work/wav/05_おまけトーク.wav"
gen "sine=f=440:d=15,volume=-20dB,aformat=channel_layouts=stereo" -ar 44100 -b:a 192k "$work/mp3/01_はじめに.mp3"
gen "sine=f=220:d=11,volume=-20dB,aformat=channel_layouts=stereo" -ar 44100 -b:a 192k "$work/mp3/02_耳かき.mp3"
for junk in Thumbs.db desktop.ini .DS_Store; do printf 'junk' >"$work/$junk"; done

rm -f "$out"
# The program folder's settings.json would carry a stored geometry and
# ignored findings from earlier runs: start from the defaults.
settings="$build/bin/settings.json"
[ -f "$settings" ] && mv "$settings" "$tmp/settings.json.saved"
restore() { [ -f "$tmp/settings.json.saved" ] && mv "$tmp/settings.json.saved" "$settings"; rm -rf "$tmp"; }
trap restore EXIT

xvfb-run -a -s "-screen 0 1400x900x24" bash -c '
  "$1" "$2" &
  pid=$!
  sleep "$3"
  import -window root "$4"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' _ "$build/bin/sonaro" "$work" "$wait_sec" "$out"
echo "$out"
