#!/usr/bin/env bash
# Makes a work folder with generated audio (a long track with head silence,
# pauses, an inner silence and a burst of clipping; a clipped track; a quiet
# one; one with a long silent tail), then
#  - opens it in the window under a virtual X server and saves two
#    screenshots: the work's loudness picture, and the long track's level
#    picture with its clipping finding selected;
#  - writes its check report and renders it with headless Chromium, whole
#    and cropped to the pictures at its end.
# Prints the paths of the pictures.
#   scripts/screenshot_pictures.sh [build-dir] [output-folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
out="${2:-/tmp/sonaro_pictures}"
mkdir -p "$out"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target picture_shots render_report -j2 >/dev/null

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
work="$tmp/ささやき作品 <体験&版>"
mkdir -p "$work"
gen() { ffmpeg -nostdin -v error -y -f lavfi -i "$1" "${@:2}"; }
long="01_ながい朗読.wav"
# Pink noise shaped like speech: a pause every 9 s, 20 s of silence from
# 0:80 on, a short burst far over full scale at 0:52, 12 s of silence first.
gen "anoisesrc=d=170:c=pink:a=0.08:r=48000,aformat=channel_layouts=stereo,volume=eval=frame:volume='if(between(t,68,88),0,if(lt(mod(t,9),1.5),0.002,(0.35+0.65*abs(sin(t/3)))*if(between(t,40,40.4),40,1)))',adelay=12000:all=1" \
  -ar 48000 "$work/$long"
gen "sine=f=220:d=40,volume=12dB,aformat=channel_layouts=stereo" -ar 48000 "$work/02_耳かき.wav"
gen "anoisesrc=d=75:c=pink:a=0.004,aformat=channel_layouts=stereo" -ar 48000 "$work/03_ささやき.wav"
gen "sine=f=330:d=50,volume=-18dB,apad=whole_dur=70,aformat=channel_layouts=stereo" -ar 48000 "$work/04_おやすみ.wav"
gen "sine=f=550:d=65,volume=-16dB" -ar 44100 "$work/05_おまけ.wav"

rm -f "$out/window_work.png" "$out/window_track.png" "$out/report.png" "$out/report_pictures.png"
xvfb-run -a -s "-screen 0 1400x900x24" \
  "$build/tests/picture_shots" "$work" "$long" "$out/window_work.png" "$out/window_track.png"

report="$out/report.html"
"$build/tests/render_report" "$work" "$report"
profile="$(mktemp -d)"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
  --screenshot="$out/report.png" --window-size=1200,3800 "file://$report" >/dev/null 2>&1 || true
rm -rf "$profile"
test -s "$out/report.png"
# The pictures follow the tables: the lower part of the page.
convert "$out/report.png" -trim +repage -gravity south -crop 1200x2000+0+0 +repage "$out/report_pictures.png"
for f in window_work.png window_track.png report.png report_pictures.png; do echo "$out/$f"; done
