# FFmpeg for Windows of our own, cross-built with MinGW-w64 from Debian's
# sources of the versions the Linux build uses; sourced by windows-deps.sh,
# whose helpers (fetch_source, record_version, $cache, $jobs) it uses.
#   ffdeps/   LAME (static, linked into avcodec) and SDL2 (SDL2.dll, for ffplay)
#   ffmpeg/   bin/: ffmpeg.exe, ffprobe.exe, ffplay.exe and the FFmpeg DLLs;
#             lib/, include/: what the measuring worker links against
# FFmpeg is configured LGPL with only the components listed in
# scripts/ffmpeg-components.txt; the configure line goes to
# licenses/ffmpeg/configure.txt.

ffmpeg_host=x86_64-w64-mingw32

# Autotools' cross build: the MinGW compiler by its triplet name, posix threads.
autotools_env() {
  export CC="$ffmpeg_host-gcc-posix" CXX="$ffmpeg_host-g++-posix"
  export AR="$ffmpeg_host-ar" RANLIB="$ffmpeg_host-ranlib" STRIP="$ffmpeg_host-strip"
}

stage_lame() {
  local prefix="$cache/ffdeps" src
  src="$(fetch_source lame libmp3lame0)"
  rm -rf "$cache/licenses/lame"
  # Static: the encoder becomes part of avcodec-*.dll, which is LGPL as LAME is.
  (cd "$src" && autotools_env &&
    ./configure --host="$ffmpeg_host" --prefix="$prefix" --enable-static --disable-shared \
      --disable-frontend --disable-gtktest --disable-decoder --enable-nasm=no >/dev/null &&
    make -j"$jobs" >/dev/null && make install >/dev/null)
  mkdir -p "$cache/licenses/lame"
  cp "$src/COPYING" "$cache/licenses/lame/COPYING"
  cp "$src/debian/copyright" "$cache/licenses/lame/copyright"
  record_version lame "Debian source $(basename "$(dirname "$src")"/*.dsc .dsc)"
}

stage_sdl2() {
  local prefix="$cache/ffdeps" src
  src="$(fetch_source libsdl2 libsdl2-2.0-0)"
  rm -rf "$cache/licenses/sdl2"
  (cd "$src" && autotools_env &&
    ./configure --host="$ffmpeg_host" --prefix="$prefix" --enable-shared --disable-static >/dev/null &&
    make -j"$jobs" >/dev/null && make install >/dev/null)
  mkdir -p "$cache/licenses/sdl2"
  cp "$src/LICENSE.txt" "$cache/licenses/sdl2/LICENSE.txt"
  cp "$src/debian/copyright" "$cache/licenses/sdl2/copyright"
  record_version sdl2 "Debian source $(basename "$(dirname "$src")"/*.dsc .dsc)"
}

# The configure options for the components in the list, one per line.
ffmpeg_component_options() {
  local kind name
  while read -r kind name; do
    case "$kind" in ''|'#'*) continue ;; esac
    printf -- '--enable-%s=%s\n' "$kind" "$name"
  done < "$repo/scripts/ffmpeg-components.txt"
}

# ebur128 in 5.1 sizes its caches from the sample rate in int arithmetic;
# at a rate near 2^31 (a hostile header) that overflows, its setup fails
# before the peak arrays exist, and the summary it prints on closing reads
# them anyway: Debian's build happens to get past the allocation, ours
# crashed at the exit. The summary now skips peaks it never measured.
patch_ebur128_summary() {
  python3 - "$1/libavfilter/f_ebur128.c" <<'PY'
import sys
path = sys.argv[1]
s = open(path, encoding="utf-8").read()
old = "    if (ebur128->peak_mode & PEAK_MODE_ ## ptype ## _PEAKS) {    \\\n"
new = "    if ((ebur128->peak_mode & PEAK_MODE_ ## ptype ## _PEAKS) && sp) { \\\n"
if new in s:
    sys.exit(0)
if s.count(old) != 1:
    sys.exit("f_ebur128.c: the peak summary to patch was not found")
open(path, "w", encoding="utf-8").write(s.replace(old, new))
PY
}

stage_ffmpeg() {
  local prefix="$cache/ffmpeg" deps="$cache/ffdeps" src build="$cache/build/ffmpeg"
  src="$(fetch_source ffmpeg libavcodec-dev)"
  patch_ebur128_summary "$src"
  rm -rf "$prefix" "$build" "$cache/licenses/ffmpeg"
  mkdir -p "$build" "$deps/lib"
  # configure looks for -lz; our zlib is the static one libarchive.dll holds.
  cp "$cache/libs/lib/libzlibstatic.a" "$deps/lib/libz.a"
  cp "$cache/libs/include/zlib.h" "$cache/libs/include/zconf.h" "$deps/include/"
  local options=(
    --prefix="$prefix"
    --enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix="$ffmpeg_host-"
    --cc="$ffmpeg_host-gcc-posix" --cxx="$ffmpeg_host-g++-posix"
    --pkg-config=pkg-config
    --disable-everything --enable-shared --disable-static --disable-gpl --disable-nonfree
    # Nothing found by chance on the build machine; what is used is named.
    --disable-autodetect --enable-w32threads --enable-zlib --enable-sdl2 --enable-libmp3lame
    --disable-network --disable-postproc --disable-doc --disable-debug
    --enable-avdevice --enable-swscale
    --enable-ffmpeg --enable-ffprobe --enable-ffplay
    --extra-cflags="-I$deps/include" --extra-ldflags="-L$deps/lib"
  )
  local components
  mapfile -t components < <(ffmpeg_component_options)
  options+=("${components[@]}")
  (cd "$build" && PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" PKG_CONFIG_PATH= \
    "$src/configure" "${options[@]}" > "$build/configure.out" 2>&1) ||
    { tail -n 30 "$build/config.log" >&2; return 1; }
  (cd "$build" && make -j"$jobs" >/dev/null && make install >/dev/null)
  # What the tools load from beside them: SDL2.dll (ffplay) and the MinGW
  # thread library avutil imports; the package carries the same.
  install -m755 "$deps/bin/SDL2.dll" "$prefix/bin/SDL2.dll"
  install -m755 /usr/$ffmpeg_host/lib/libwinpthread-1.dll "$prefix/bin/"

  local lic="$cache/licenses/ffmpeg"
  mkdir -p "$lic"
  cp "$src/COPYING.LGPLv2.1" "$lic/COPYING.LGPLv2.1"
  cp "$src/LICENSE.md" "$lic/LICENSE.md"
  cp "$src/debian/copyright" "$lic/copyright"
  local dsc
  dsc="$(basename "$(dirname "$src")"/*.dsc .dsc)"
  {
    echo "Built from Debian source packages:"
    local d
    for d in "$cache"/src/ffmpeg/*.dsc "$cache"/src/lame/*.dsc "$cache"/src/libsdl2/*.dsc; do
      echo "  $(basename "$d" .dsc)"
    done
    echo "FFmpeg's libavfilter/f_ebur128.c is patched (patch_ebur128_summary in"
    echo "scripts/windows-ffmpeg.sh): its closing summary skips peak arrays never allocated."
    echo "LAME: ./configure --host=$ffmpeg_host --enable-static --disable-shared --disable-frontend --disable-gtktest --disable-decoder --enable-nasm=no"
    echo "SDL2: ./configure --host=$ffmpeg_host --enable-shared --disable-static"
    echo "FFmpeg:"
    printf '  configure'
    printf ' %q' "${options[@]}"
    echo
  } | sed "s|$cache|\$SONARO_WIN_CACHE|g" > "$lic/configure.txt"
  # Run once under Wine: the build starts, and the prefix the packaging
  # compares system DLLs with exists.
  timeout 300 bash -c 'wine_cmd "$@"' _ "$prefix/bin/ffmpeg.exe" -hide_banner -version 2>/dev/null | tr -d '\r' \
    > "$prefix/version.txt" || true
  [ -s "$prefix/version.txt" ] || { echo "ffmpeg.exe does not run under Wine" >&2; return 1; }
  record_version ffmpeg "Debian source $dsc, LGPL, components of scripts/ffmpeg-components.txt"
  rm -rf "$build"
}

# The test programs make their material (Vorbis, Opus, WavPack, MPEG-4
# video, lavfi's noise and colour sources, ...) with the ffmpeg on the PATH.
# Under Wine that is this one: a static build of the same FFmpeg with its
# native components and the Vorbis, Opus and LAME encoders. It is for tests
# only and never goes into the package.
stage_material() {
  local prefix="$cache/material" deps="$cache/material-deps" src build="$cache/build/material" pkg tree
  rm -rf "$prefix" "$deps" "$build"
  mkdir -p "$build" "$deps/lib"
  for pkg in libogg:libogg0 libvorbis:libvorbis0a opus:libopus0; do
    tree="$(fetch_source "${pkg%%:*}" "${pkg#*:}")"
    (cd "$tree" && autotools_env && PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" PKG_CONFIG_PATH= \
      ./configure --host="$ffmpeg_host" --prefix="$deps" --enable-static --disable-shared \
        --disable-doc --disable-extra-programs --disable-examples >/dev/null &&
      make -j"$jobs" >/dev/null && make install >/dev/null)
  done
  # Opus builds itself with _FORTIFY_SOURCE, whose checks MinGW keeps in libssp.
  sed -i 's/^Libs: .*/& -lssp/' "$deps/lib/pkgconfig/opus.pc"
  cp "$cache/ffdeps/lib/libmp3lame.a" "$deps/lib/"
  cp -r "$cache/ffdeps/include/lame" "$deps/include/"
  cp "$cache/libs/lib/libzlibstatic.a" "$deps/lib/libz.a"
  cp "$cache/libs/include/zlib.h" "$cache/libs/include/zconf.h" "$deps/include/"
  src="$(find "$cache/src/ffmpeg" -mindepth 1 -maxdepth 1 -type d | head -n1)"
  (cd "$build" && PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" PKG_CONFIG_PATH= "$src/configure" \
    --prefix="$prefix" --enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix="$ffmpeg_host-" \
    --cc="$ffmpeg_host-gcc-posix" --cxx="$ffmpeg_host-g++-posix" --pkg-config=pkg-config --pkg-config-flags=--static \
    --enable-static --disable-shared --disable-autodetect --enable-w32threads --enable-zlib \
    --enable-libmp3lame --enable-libvorbis --enable-libopus --disable-network --disable-doc --disable-debug \
    --disable-ffplay --disable-ffprobe --disable-hwaccels --disable-devices --enable-indev=lavfi \
    --extra-cflags="-I$deps/include" --extra-ldflags="-L$deps/lib -static" > "$build/configure.out" 2>&1) ||
    { tail -n 30 "$build/config.log" >&2; return 1; }
  (cd "$build" && make -j"$jobs" >/dev/null && make install >/dev/null)
  rm -rf "$prefix/include" "$prefix/lib" "$prefix/share" "$build" "$deps"
}
