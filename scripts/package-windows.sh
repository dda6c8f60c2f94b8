#!/usr/bin/env bash
# Builds the Windows package on Debian by cross-compiling:
#   dist/ソナロ-{version}-win64/      the program folder as a Windows install lays it out
#   dist/ソナロ-{version}-win64.zip   the same folder, zipped
#   dist/ソナロ-{version}-win64-setup.exe   the installer (NSIS), per user
# The dependencies (Qt, libarchive, FFmpeg for Windows, ...) are built or
# fetched once into the cache by scripts/windows-deps.sh; the program itself
# is built with the same CMake files as on Linux, with warnings as errors.
# Usage: package-windows.sh [build-dir (build-win)]
# Environment: SONARO_WIN_CACHE (default /work/cache/win64), SONARO_WIN_JOBS (2).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${SONARO_WIN_CACHE:-/work/cache/win64}"
jobs="${SONARO_WIN_JOBS:-2}"
build="$(realpath -m "${1:-$repo/build-win}")"
export SONARO_WIN_CACHE="$cache"
start=$SECONDS

log() { printf '== %s\n' "$*" >&2; }

bash "$repo/scripts/windows-deps.sh"
for p in python3:python3 zip:zip makensis:nsis convert:imagemagick; do
  command -v "${p%%:*}" >/dev/null || apt-get install -y -qq --no-install-recommends "${p#*:}" >/dev/null
done

version="$(sed -n 's/^project(sonaro VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")"
[ -n "$version" ] || { echo "no version in CMakeLists.txt" >&2; exit 1; }

log "cross-building sonaro.exe and sonaro-cli.exe in $build"
nice -n 10 cmake -S "$repo" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$cache/qt;$cache/libs" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DSONARO_WERROR=ON -DSONARO_BUILD_TESTS=OFF -DSONARO_BUILD_BENCH=OFF \
  -DSONARO_QT_TRANSLATION="$cache/translations/qtbase_ja.qm" >/dev/null
nice -n 10 cmake --build "$build" -j"$jobs"

name="ソナロ-$version-win64"
dist="$repo/dist/$name"
log "laying out $dist"
rm -rf "$dist" "$repo/dist/$name.zip"
mkdir -p "$repo/dist"
cmake --install "$build" --prefix "$dist" >/dev/null

# What the programs load beside them: Qt finds its plugins in folders next
# to the executable (platforms/, styles/) as windeployqt lays them out.
qt="$cache/qt"
for dll in Qt6Core Qt6Gui Qt6Widgets; do install -m755 "$qt/bin/$dll.dll" "$dist/"; done
install -D -m755 "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/qwindows.dll"
install -D -m755 "$qt/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/qwindowsvistastyle.dll"
install -m755 "$cache/libs/bin/libarchive.dll" "$dist/"
# FFmpeg: the tools with their DLLs in ffmpeg/, and the DLLs once more
# beside sonaro-measure.exe, which links them (Windows looks for a DLL in the
# folder of the program that loads it).
mkdir -p "$dist/ffmpeg"
for f in "$cache/ffmpeg/bin"/*.exe "$cache/ffmpeg/bin"/*.dll; do install -m755 "$f" "$dist/ffmpeg/"; done
if [ -e "$dist/sonaro-measure.exe" ]; then
  for f in "$cache/ffmpeg/bin"/{av,sw}*.dll; do install -m755 "$f" "$dist/"; done
fi

# The MinGW runtime the compiler links against (posix threads).
gcc_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do install -m755 "$gcc_dir/$dll" "$dist/"; done
install -m755 /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$dist/"

# Everything stripped: Debian ships the runtime with its debugging sections
# (libstdc++ is 23 MB so), and the cache's builds keep their symbols.
while IFS= read -r -d '' bin; do
  x86_64-w64-mingw32-strip --strip-unneeded "$bin"
done < <(find "$dist" \( -name '*.exe' -o -name '*.dll' \) -print0)

# Licence texts: Qt (LGPL-3.0), FFmpeg (LGPL-2.1, with its sources and
# configure line), LAME (in avcodec), SDL2 (ffplay), libarchive, zlib (linked
# into libarchive.dll and avcodec), the GCC runtime and winpthreads.
lic="$dist/licenses"
mkdir -p "$lic"
cp -r "$cache/licenses/qt" "$lic/qt"
cp -r "$cache/licenses/ffmpeg" "$lic/ffmpeg"
cp -r "$cache/licenses/lame" "$lic/lame"
cp -r "$cache/licenses/sdl2" "$lic/sdl2"
cp -r "$cache/licenses/libarchive" "$lic/libarchive"
cp -r "$cache/licenses/zlib" "$lic/zlib"
mkdir -p "$lic/gcc-runtime" "$lic/winpthreads"
cp /usr/share/common-licenses/GPL-3 "$lic/gcc-runtime/GPL-3"
gcc_doc=/usr/share/doc/gcc-mingw-w64-base/copyright
[ -e "$gcc_doc" ] && cp "$gcc_doc" "$lic/gcc-runtime/copyright"
cp /usr/share/doc/mingw-w64-common/copyright "$lic/winpthreads/copyright" 2>/dev/null ||
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$lic/winpthreads/copyright"
cp "$cache/versions.txt" "$lic/versions.txt"

# Every DLL that a program or plugin imports must be in the folder or be a
# system DLL (one that Windows, and so Wine's system folder, has); a missing
# one would show only on the user's machine.
log "checking the imported DLLs"
system32="$cache/wine/drive_c/windows/system32"
[ -d "$system32" ] || { echo "no Wine prefix at $cache/wine to compare system DLLs with" >&2; exit 1; }
missing=0
while IFS= read -r -d '' bin; do
  dir="$(dirname "$bin")"
  while read -r dll; do
    [ -e "$system32/${dll,,}" ] && continue
    case "${dll,,}" in api-ms-win-*) continue ;; esac
    if [ ! -e "$dist/$dll" ] && [ ! -e "$dir/$dll" ]; then
      echo "$(realpath --relative-to="$dist" "$bin") needs $dll, which is not in the package" >&2
      missing=1
    fi
  done < <(x86_64-w64-mingw32-objdump -p "$bin" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$dist" \( -name '*.exe' -o -name '*.dll' \) -print0)
[ $missing -eq 0 ] || exit 1

# The zip is the portable package: its programs keep settings.json beside them.
: > "$dist/portable"
log "zipping"
(cd "$repo/dist" && python3 - "$name" <<'EOF'
import os, sys, zipfile
name = sys.argv[1]
with zipfile.ZipFile(name + ".zip.tmp", "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    for root, dirs, files in os.walk(name):
        dirs.sort()
        for f in sorted(files):
            z.write(os.path.join(root, f))
os.replace(name + ".zip.tmp", name + ".zip")
EOF
)
# The installer takes the folder without the zip's portable marker; its
# file lists let the uninstaller remove exactly what was installed.
log "building the installer"
setup="$repo/dist/$name-setup.exe"
nsis_dir="$build/installer"
mkdir -p "$nsis_dir"
python3 "$repo/scripts/installer_files.py" "$dist" "$nsis_dir/install.nsh" "$nsis_dir/uninstall.nsh"
rm -f "$setup"
LC_ALL=C.UTF-8 nice -n 10 makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" \
  -DICON="$build/app/sonaro-resources/sonaro.ico" -DLICENSE="$repo/LICENSE" \
  -DFILES="$nsis_dir/install.nsh" -DUNFILES="$nsis_dir/uninstall.nsh" -DOUTFILE="$setup" \
  "$repo/scripts/installer.nsi" >&2

# What a user downloads stays under 40 MB.
limit=40000000
for f in "$repo/dist/$name.zip" "$setup"; do
  size=$(stat -c %s "$f")
  printf '%s: %d bytes (%.1f MB)\n' "$(basename "$f")" "$size" "$(awk -v s="$size" 'BEGIN { print s / 1000000 }')" >&2
  [ "$size" -le "$limit" ] || { echo "$(basename "$f") is over 40 MB" >&2; exit 1; }
done
took=$((SECONDS - start))
du -sh "$dist" >&2
log "done in $((took / 60))m$((took % 60))s: $repo/dist/$name.zip and $setup"
