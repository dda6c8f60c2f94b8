#!/usr/bin/env bash
# Tries the Windows build under Wine:
#   1. the package (scripts/package-windows.sh builds it when needed): the
#      sizes of the zip and the installer, the resources of every program, and
#      the installer installing and uninstalling silently in a Wine prefix of
#      its own;
#   2. the test programs that need no Linux-only tool, cross-built and run
#      under Wine with the package's DLLs and its FFmpeg for Windows;
#   3. an end-to-end smoke of the packaged sonaro-cli.exe: check --json of a
#      planted work (Japanese names, a name outside CP932, a path past 260
#      characters) against the Linux build's findings, then export, trial and
#      zip, whose files ffprobe and unzip on Linux read back; the work folder
#      is hashed before and after;
#   4. sonaro.exe started on Xvfb with the work, and a screenshot of it.
# Usage: test-windows.sh [linux-build-dir (build)]
# Environment: SONARO_WIN_CACHE (default /work/cache/win64), SONARO_WIN_JOBS (2).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${SONARO_WIN_CACHE:-/work/cache/win64}"
jobs="${SONARO_WIN_JOBS:-2}"
linux_build="$(realpath -m "${1:-$repo/build}")"
export SONARO_WIN_CACHE="$cache"
start=$SECONDS

log() { printf '== %s\n' "$*" >&2; }

log "goals: the installer installs silently into %LOCALAPPDATA%\\Programs\\Sonaro with a Start-menu" \
  "shortcut, an Add/Remove Programs entry and the folder entry 「ソナロで検査」; the uninstaller removes" \
  "all it installed but the settings. Zip and installer at most 40 MB each; every .exe carries the icon," \
  "the version and the manifest."

# The Linux build to compare with, and the tools; Wine's own fonts and Noto
# CJK so that the screenshots show Japanese and Korean text.
bash "$repo/scripts/deps.sh"
for p in xvfb-run:xvfb import:imagemagick unzip:unzip ffprobe:ffmpeg python3:python3; do
  command -v "${p%%:*}" >/dev/null || apt-get install -y -qq --no-install-recommends "${p#*:}" >/dev/null
done
for p in fonts-wine fonts-noto-cjk; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    apt-get install -y -qq --no-install-recommends "$p" >/dev/null
done

bash "$repo/scripts/package-windows.sh"
version="$(sed -n 's/^project(sonaro VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")"
dist="$repo/dist/ソナロ-$version-win64"
setup="$repo/dist/ソナロ-$version-win64-setup.exe"

wine_bin=/usr/lib/wine/wine64
# winedbg off: a program that crashes exits as on Windows, not into a
# debugger that waits for ever.
export WINEPREFIX="$cache/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
winpath() { printf 'Z:%s' "$(realpath -m -s "$1" | sed 's|/|\\|g')"; }

# ---- 1. the package: sizes, resources, the installer --------------------------

for f in "$dist.zip" "$setup"; do
  size=$(stat -c %s "$f")
  [ "$size" -le 40000000 ] || { echo "$(basename "$f") is $size bytes, over 40 MB" >&2; exit 1; }
  log "$(basename "$f"): $(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1000000 }') MB"
done
# Our programs ask for the settings of the manifest; FFmpeg's tools are
# FFmpeg's own and carry none of it.
log "resources read back from the executables"
mapfile -d '' programs_exe < <(find "$dist" -name '*.exe' ! -path "$dist/ffmpeg/*" -print0 | sort -z)
python3 "$repo/scripts/pe_resources.py" --check "$version" --settings "${programs_exe[@]}"
python3 "$repo/scripts/pe_resources.py" --check "$version" "$setup"

# A prefix of its own, so that nothing of an install is left in the shared
# one, whatever fails.
log "installer: silent install and uninstall"
prefix="$repo/build-win-tests/wine-installer"
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
(
  export WINEPREFIX="$prefix"
  "$wine_bin" wineboot -i > /dev/null 2>&1
  /usr/lib/wine/wineserver -w
  profile="$prefix/drive_c/users/$(id -un)"
  installed="$profile/AppData/Local/Programs/Sonaro"
  start_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
  settings="$profile/AppData/Roaming/Sonaro/settings.json"
  uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sonaro'
  verb_key='HKCU\Software\Classes\Directory\shell\Sonaro'
  # A value as reg prints it; no name for the key's default value.
  reg_value() {
    if [ -n "${2:-}" ]; then set -- "$1" "$2" /v "$2"; else set -- "$1" '(Default)' /ve; fi
    "$wine_bin" reg query "$1" "${@:3}" 2>/dev/null | sed -n "s/^ *$2 *REG_[A-Z]* *//p" | tr -d '\r'
  }
  fail() { echo "installer: $*" >&2; exit 1; }

  "$wine_bin" "$setup" /S
  /usr/lib/wine/wineserver -w
  [ -d "$installed" ] || fail "nothing in $installed"
  # Every file of the package but the zip's portable marker, byte for byte.
  want="$(cd "$dist" && find . -type f ! -path ./portable | LC_ALL=C sort)"
  have="$(cd "$installed" && find . -type f ! -path ./uninstall.exe | LC_ALL=C sort)"
  [ "$want" = "$have" ] || { diff <(echo "$want") <(echo "$have") >&2; fail "installed files differ from the package"; }
  while IFS= read -r f; do cmp -s "$dist/$f" "$installed/$f" || fail "$f differs"; done <<< "$want"
  [ -e "$start_menu/ソナロ.lnk" ] || fail "no Start-menu shortcut"
  win_installed='C:\users\'"$(id -un)"'\AppData\Local\Programs\Sonaro'
  [ "$(reg_value "$uninstall_key" UninstallString)" = "\"$win_installed\\uninstall.exe\"" ] ||
    fail "no uninstall entry for $win_installed"
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "the uninstall entry lacks the version"
  [ "$(reg_value "$verb_key\\command")" = "\"$win_installed\\sonaro.exe\" \"%1\"" ] ||
    fail "no folder entry that starts sonaro.exe with the folder"
  # The entry's Japanese name, as the registry file stores it (reg prints
  # it in the console's code page).
  grep -q '^@="\\x30bd\\x30ca\\x30ed\\x3067\\x691c\\x67fb"' "$prefix/user.reg" || fail "the folder entry is not 「ソナロで検査」"
  python3 "$repo/scripts/pe_resources.py" --check "$version" "$installed/uninstall.exe"
  # The installed copy runs on its own.
  "$wine_bin" "$installed/sonaro-cli.exe" --help > /dev/null || fail "the installed sonaro-cli.exe does not start"

  mkdir -p "$(dirname "$settings")"
  echo '{}' > "$settings"
  "$wine_bin" "$installed/uninstall.exe" /S
  /usr/lib/wine/wineserver -w
  # The uninstaller runs from a copy in the temporary folder, which may
  # still be finishing.
  for _ in 1 2 3 4 5 6 7 8 9 10; do [ -e "$installed" ] || break; sleep 1; done
  [ ! -e "$installed" ] || { find "$installed" >&2; fail "the uninstaller left files behind"; }
  [ ! -e "$start_menu/ソナロ.lnk" ] || fail "the uninstaller left the shortcut"
  ! "$wine_bin" reg query "$uninstall_key" > /dev/null 2>&1 || fail "the uninstaller left its entry"
  ! "$wine_bin" reg query "$verb_key" > /dev/null 2>&1 || fail "the uninstaller left the folder entry"
  [ "$(cat "$settings")" = '{}' ] || fail "the uninstaller touched the settings"

  # The installer's first page, in the Japanese font that its texts ask for
  # (Windows has it; Wine is given Noto CJK in its place).
  "$wine_bin" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /t REG_SZ \
    /d 'Noto Sans CJK JP' /f > /dev/null 2>&1
  # A server started without a display would keep the page off the screen.
  /usr/lib/wine/wineserver -w
  xvfb-run -a -s "-screen 0 800x600x24" bash -c '
    "$1" "$2" > /dev/null 2>&1 &
    sleep 10
    import -window root "$3"
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    wait
  ' _ "$wine_bin" "$setup" "$repo/dist/windows-installer.png" 2> /dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
)
log "installer: installed every file, the shortcut and both entries silently; the uninstaller removed them and kept the settings"
log "installer's first page: $repo/dist/windows-installer.png"

# ---- 2. test programs ------------------------------------------------------

# Test programs whose tests need nothing but the program, Qt, libarchive and
# FFmpeg. Left out: those that read what we write with Linux tools (Python's
# parsers, headless Chromium, unzip, zipinfo: report_svg, zip_set, ...), drop
# privileges with setpriv, send POSIX signals, check figures of Debian's own
# FFmpeg build, or plant symbolic links and
# junctions (intake, out_dir, prepare: Wine shows a link as the folder it
# leads to).
programs=(
  core_test_numbers core_test_json core_test_display core_test_findings core_test_names
  core_test_checks_files core_test_checks_audio core_test_checks_versions core_test_version_sync
  core_test_settings core_test_clip_tracker core_test_flat_top_tracker core_test_hum_meter
  core_test_measure_wire core_test_fuzz_parsers core_test_scan core_test_work core_test_picture
  deliver_test_output_file deliver_test_peak_guard deliver_test_sales_summary
  core_test_measure_identity
)
# Tests left out of a program that runs: those that make their voices with
# espeak-ng, a Linux tool.
declare -A skipped=(
  [core_test_version_sync]='VersionSync.VoiceUnder*'
)
build="$repo/build-win-tests"
log "cross-building ${#programs[@]} test programs in $build"
nice -n 10 cmake -S "$repo" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$cache/qt;$cache/libs;$cache/testlibs" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DSONARO_WERROR=ON -DSONARO_BUILD_TESTS=ON -DSONARO_BUILD_APP=OFF -DSONARO_BUILD_BENCH=OFF >/dev/null
available=()
for t in "${programs[@]}"; do
  [ -e "$repo/tests/${t%%_test_*}/test_${t#*_test_}.cpp" ] && available+=("$t")
done
nice -n 10 cmake --build "$build" -j"$jobs" --target sonaro-cli "${available[@]}"

# The DLLs come from the package, found through the Windows PATH; FFmpeg
# where the programs look first, in ffmpeg/ of the program folder (for the
# test programs, the build's bin/ and tests/), and on the PATH for tests that
# give their programs a folder of their own. Under Wine a PATH folder with a
# non-ASCII name is not searched (not looked into further), hence the links.
# The ffmpeg.exe on the PATH is the material build (windows-deps.sh
# material), which the tests make their files with: the package's has only
# what the program uses.
ln -sfn "$dist/ffmpeg" "$build/bin/ffmpeg"
ln -sfn "$dist/ffmpeg" "$build/tests/ffmpeg"
rm -rf "$build/ffmpeg-on-path"
mkdir -p "$build/ffmpeg-on-path"
for f in "$dist/ffmpeg"/*; do ln -sfn "$f" "$build/ffmpeg-on-path/"; done
ln -sfn "$cache/material/bin/ffmpeg.exe" "$build/ffmpeg-on-path/ffmpeg.exe"
export WINEPATH="$(winpath "$dist");$(winpath "$build/ffmpeg-on-path")"
results="$build/wine-results.txt"
: > "$results"
failed=0
for t in "${available[@]}"; do
  t0=$SECONDS
  filter=()
  [ -n "${skipped[$t]:-}" ] && filter=("--gtest_filter=-${skipped[$t]}")
  if (cd "$build/tests" && timeout 900 "$wine_bin" "$t.exe" --gtest_brief=1 "${filter[@]}" > "$build/tests/$t.log" 2>&1); then
    printf '%-36s passed  %4ds\n' "$t" $((SECONDS - t0)) | tee -a "$results" >&2
  else
    printf '%-36s FAILED  %4ds  (%s)\n' "$t" $((SECONDS - t0)) "$build/tests/$t.log" | tee -a "$results" >&2
    failed=1
  fi
done

# ---- 3. end-to-end smoke -----------------------------------------------------

smoke="$(mktemp -d /tmp/sonaro-win-smoke.XXXXXX)"
trap 'rm -rf "$smoke"' EXIT
work="$smoke/作品 テスト"
long="$work/$(printf 'とても長いフォルダの名前%.0s' 1 2 3 4 5 6)/$(printf 'さらに長いフォルダの名前です%.0s' 1 2 3 4 5 6)"
long="$long/$(printf 'まだまだ続くフォルダ%.0s' 1 2 3 4 5 6)/$(printf 'おわり%.0s' 1 2 3 4 5 6 7 8 9)"
mkdir -p "$long"
gen() {
  ffmpeg -v error -nostdin -y -f lavfi -i "sine=frequency=$2:sample_rate=48000:duration=$3" \
    -f lavfi -i "anoisesrc=color=pink:amplitude=0.05:seed=3:sample_rate=48000:duration=$3" \
    -filter_complex "[0][1]amerge=inputs=2,volume=0.5" -c:a "${4:-pcm_s24le}" "$1"
}
gen "$work/01_はじめに.wav" 330 12
gen "$work/02_한글트랙.wav" 440 9
gen "$long/03_ながいパスの曲.flac" 550 8 flac
gen "$work/04_mp3版.mp3" 660 7 libmp3lame
long_file="$long/03_ながいパスの曲.flac"
win_long="$(winpath "$long_file")"
[ "${#win_long}" -gt 260 ] || { echo "the planted long path is only ${#win_long} characters" >&2; exit 1; }

snapshot() {
  (cd "$work" && find . -printf '%y %m %s %l %p\n' | LC_ALL=C sort &&
   find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
snapshot > "$smoke/before.txt"

cli=("$wine_bin" "$dist/sonaro-cli.exe")
unset WINEPATH  # the package must find its own DLLs and FFmpeg
log "smoke: check --json (Windows) against the Linux build"
"${cli[@]}" check --json "$(winpath "$work")" > "$smoke/win.json" 2> "$smoke/win.err" || true
[ -e "$linux_build/CMakeCache.txt" ] || cmake -S "$repo" -B "$linux_build" -DSONARO_WERROR=ON >/dev/null
cmake --build "$linux_build" --target sonaro-cli -j"$jobs" >/dev/null
"$linux_build/bin/sonaro-cli" check --ffmpeg-tools --json "$work" > "$smoke/linux.json" || true
python3 - "$smoke/win.json" "$smoke/linux.json" <<'EOF'
import json, sys
win = json.load(open(sys.argv[1], encoding="utf-8"))
lin = json.load(open(sys.argv[2], encoding="utf-8"))
def native(x):
    # A Windows path in its native form, as the Linux one: Z:\a\b -> /a/b.
    if isinstance(x, dict): return {k: native(v) for k, v in x.items()}
    if isinstance(x, list): return [native(v) for v in x]
    if isinstance(x, str) and x.startswith("Z:\\"): return x[2:].replace("\\", "/")
    return x
win = native(win)
def findings(doc):
    return [(f.get("code"), f.get("sev"), f.get("title"), f.get("detail"), f.get("rel"), f.get("time"))
            for w in doc["works"] for f in w.get("findings", [])]
problems = []
if findings(win) != findings(lin):
    problems.append("findings differ:\n  " + "\n  ".join(map(str, findings(win))) + "\n vs\n  " +
                    "\n  ".join(map(str, findings(lin))))
def close(a, b, path):
    # Figures may differ in the last bits (the two C libraries' logarithms).
    if isinstance(a, dict) and isinstance(b, dict):
        if set(a) != set(b): problems.append(f"{path}: fields {sorted(set(a) ^ set(b))}")
        for k in set(a) & set(b): close(a[k], b[k], f"{path}/{k}")
    elif isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b): problems.append(f"{path}: {len(a)} vs {len(b)} items")
        for i, (x, y) in enumerate(zip(a, b)): close(x, y, f"{path}[{i}]")
    elif isinstance(a, float) and isinstance(b, float):
        if abs(a - b) > 1e-9 * max(1.0, abs(a), abs(b)): problems.append(f"{path}: {a} vs {b}")
    elif a != b:
        problems.append(f"{path}: {a!r} vs {b!r}")
close(win, lin, "")
n = sum(len(w.get("findings", [])) for w in lin["works"])
if problems:
    print("Windows and Linux disagree:\n" + "\n".join(problems[:40]), file=sys.stderr)
    sys.exit(1)
print(f"same records and the same {n} findings", file=sys.stderr)
EOF

log "smoke: export, trial and zip under Wine"
out="$smoke/出力"
"${cli[@]}" export "$(winpath "$work")" --out "$(winpath "$out/販売用")" --format wav,flac,mp3,m4a --yes > "$smoke/export.txt" 2>&1
"${cli[@]}" trial "$(winpath "$work")" --out "$(winpath "$out/体験版")" --yes > "$smoke/trial.txt" 2>&1
"${cli[@]}" zip "$(winpath "$work")" --out "$(winpath "$out")" --sales "$(winpath "$out/販売用")" \
  --trial "$(winpath "$out/体験版")" --yes > "$smoke/zip.txt" 2>&1
snapshot > "$smoke/after.txt"
cmp -s "$smoke/before.txt" "$smoke/after.txt" || { echo "the work folder changed" >&2; diff "$smoke/before.txt" "$smoke/after.txt" >&2; exit 1; }
audio=0
while IFS= read -r -d '' f; do
  ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 "$f" > /dev/null ||
    { echo "ffprobe cannot read $f" >&2; exit 1; }
  audio=$((audio + 1))
done < <(find "$out" -type f \( -name '*.wav' -o -name '*.flac' -o -name '*.mp3' -o -name '*.m4a' \) -print0)
zips=0
while IFS= read -r -d '' z; do
  unzip -tq "$z" > /dev/null || { echo "unzip rejects $z" >&2; exit 1; }
  # Without -q: grep stopping early would fail unzip's write, and pipefail with it.
  if unzip -Z1 "$z" | grep '한글트랙' > /dev/null; then korean=1; fi
  zips=$((zips + 1))
done < <(find "$out" -name '*.zip' -print0)
[ -n "${korean:-}" ] || { echo "no zip holds the Korean file name" >&2; exit 1; }
[ "$audio" -ge 16 ] && [ "$zips" -ge 1 ] || { echo "too few outputs: $audio audio files, $zips zips" >&2; exit 1; }
log "smoke: $audio audio files read back by ffprobe, $zips zip(s) by unzip; the work folder unchanged"

# ---- 4. the window -----------------------------------------------------------

shot="$repo/dist/windows-screenshot.png"
log "window: sonaro.exe on Xvfb"
xvfb-run -a -s "-screen 0 1400x900x24" bash -c '
  "$1" "$2" "$3" > /dev/null 2>&1 &
  sleep 40
  import -window root "$4"
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  wait
' _ "$wine_bin" "$dist/sonaro.exe" "$(winpath "$work")" "$shot"
log "screenshot: $shot"

took=$((SECONDS - start))
log "done in $((took / 60))m$((took % 60))s"
cat "$results" >&2
exit $failed
