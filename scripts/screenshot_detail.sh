#!/usr/bin/env bash
# Makes a work folder with generated audio (three clipped tracks, so that
# their findings form a group, and two clean ones), opens it in the window
# under a virtual X server and saves screenshots of the detail area: a track
# double-clicked while a finding of another is selected, a group selected,
# and a finding playing (to a silent audio device). Prints their paths.
#   scripts/screenshot_detail.sh [build-dir] [output-folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-/tmp/sonaro_detail}"
mkdir -p "$out"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target window_shots -j2 >/dev/null

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
work="$tmp/雨音と囁き"
mkdir -p "$work"
gen() { ffmpeg -nostdin -v error -y -f lavfi -i "$1" "${@:2}"; }
for n in 1 2 3; do
  gen "anoisesrc=d=30:c=pink:a=0.1:r=48000,aformat=channel_layouts=stereo,volume=eval=frame:volume='if(between(t,$((n*6)),$((n*6)).3),40,1)'" \
    -ar 48000 "$work/0${n}_雨音その${n}.wav"
done
gen "sine=f=330:d=40,volume=-18dB,aformat=channel_layouts=stereo" -ar 48000 "$work/04_おやすみ.wav"
gen "anoisesrc=d=35:c=pink:a=0.05,aformat=channel_layouts=stereo" -ar 48000 "$work/05_おまけ.wav"

# ffplay plays to SDL's silent device: the window shows a playback as it
# would with speakers.
SDL_AUDIODRIVER=dummy xvfb-run -a -s "-screen 0 1400x900x24" "$build/tests/window_shots" "$work" "$out"
