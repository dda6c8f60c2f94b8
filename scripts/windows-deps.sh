#!/usr/bin/env bash
# Builds what the Windows package needs, once, into a cache outside the
# repository (SONARO_WIN_CACHE, default /work/cache/win64):
#   libs/          libarchive.dll with zlib linked in, cross-built
#   qt/            qtbase: Core, Gui, Widgets, the windows platform plugin, styles
#   ffdeps/        LAME and SDL2 for FFmpeg, cross-built
#   ffmpeg/        FFmpeg 5.1 (LGPL): ffmpeg.exe, ffprobe.exe, ffplay.exe, its
#                  DLLs and what the measuring worker links against
#   material/      ffmpeg.exe with every native codec, for the test programs'
#                  material under Wine only (never packaged)
#   translations/  qtbase_ja.qm
#   testlibs/      GoogleTest, cross-built, and RapidJSON's headers
#   licenses/      the licence texts of all of the above
#   wine/          a Wine prefix, for running what was built
#   .complete      written once every stage is in the cache: whoever waits for
#                  the cache (a parallel build, a test run) may use it from then on
# Usage: windows-deps.sh [stage...] (libs translations lame sdl2 ffmpeg testlibs qt material).
# A finished stage leaves a stamp in stamps/ and is skipped from then on;
# delete the stamp to redo it. Wall times go to times.log, versions to
# versions.txt. Compiles run SONARO_WIN_JOBS (default 2) at a time.
set -euo pipefail

# The machine is shared: every compile runs at the lowest CPU and I/O priority.
if [ -z "${SONARO_WIN_NICED:-}" ]; then
  export SONARO_WIN_NICED=1
  exec nice -n 19 ionice -c 3 bash "$0" "$@"
fi

repo="$(cd "$(dirname "$0")/.." && pwd)"
cache="${SONARO_WIN_CACHE:-/work/cache/win64}"
jobs="${SONARO_WIN_JOBS:-2}"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
export SONARO_WIN_CACHE="$cache"
mkdir -p "$cache"/{stamps,src,build,licenses}

log() { printf '== %s\n' "$*" >&2; }

install_packages() {
  local wanted=(
    g++-mingw-w64-x86-64-posix mingw-w64-tools ninja-build cmake dpkg-dev
    wine64 qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
    libgtest-dev rapidjson-dev xz-utils nasm pkg-config make autoconf
  )
  local missing=() p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# apt-get with deb-src entries for the archives the system already uses, in a
# lists folder of its own: the system's sources and lists stay as they are.
apt_private() {
  local dir="$cache/apt"
  "$1" -o Dir::Etc::SourceList="$dir/sources.list" \
       -o Dir::Etc::SourceParts="$dir/parts" \
       -o Dir::State::Lists="$dir/lists" \
       -o Dir::Cache::pkgcache="$dir/pkgcache.bin" \
       -o Dir::Cache::srcpkgcache="$dir/srcpkgcache.bin" \
       -o APT::Sandbox::User=root "${@:2}"
}

apt_private_update() {
  local dir="$cache/apt"
  mkdir -p "$dir/lists/partial" "$dir/parts"
  # One deb-src line per archive and suite of the system's deb822 sources.
  awk '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && uris != "") {
        n = split(suites, s, " ")
        for (i = 1; i <= n; i++)
          printf "deb-src [signed-by=%s] %s %s %s\n", key, uris, s[i], comps
      }
      types = uris = suites = comps = key = ""
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
    /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
    /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
    /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); key = $0 }
    END { flush() }
  ' /etc/apt/sources.list.d/*.sources > "$dir/sources.list"
  [ -s "$dir/sources.list" ] || {
    echo "no Debian deb822 sources found in /etc/apt/sources.list.d" >&2
    return 1
  }
  apt_private apt-get update -qq
}

# Unpacks Debian's source of $1 into src/$1 and prints the unpacked folder.
# Tries first the version that the host package $2 was built from (the one
# the Linux build uses), then every other version the archives list, newest
# first: a mirror may list a version whose files it does not have.
fetch_source() {
  local pkg="$1" host="$2"
  ls "$cache/apt/lists"/*Sources* >/dev/null 2>&1 || apt_private_update >&2
  local versions=() v
  v="$(dpkg-query -W -f='${source:Version}' "$host" 2>/dev/null || true)"
  [ -n "$v" ] && versions+=("$v")
  while read -r v; do
    [ "$v" = "${versions[0]:-}" ] || versions+=("$v")
  done < <(apt_private apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV)
  local dir="$cache/src/$pkg" tree
  for v in "${versions[@]}"; do
    rm -rf "$dir"
    mkdir -p "$dir"
    if (cd "$dir" && apt_private apt-get source -qq "$pkg=$v") >&2; then
      tree="$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1)"
      [ -n "$tree" ] && { echo "$tree"; return 0; }
    fi
    echo "($pkg $v could not be fetched; trying the next version)" >&2
  done
  echo "apt-get source $pkg: no version could be fetched" >&2
  return 1
}

# Runs stage $1 (a function) unless its stamp exists; logs its wall time.
run_stage() {
  local name="$1"
  if [ -e "$cache/stamps/$name" ]; then
    log "$name: in the cache already"
    return 0
  fi
  log "$name: building"
  local start=$SECONDS
  "stage_$name"
  local took=$((SECONDS - start))
  printf '%s\t%dm%02ds\t%s\n' "$name" $((took / 60)) $((took % 60)) "$(date -Iseconds)" | tee -a "$cache/times.log" >&2
  touch "$cache/stamps/$name"
}

record_version() {
  local key="$1" value="$2"
  touch "$cache/versions.txt"
  grep -v "^$key	" "$cache/versions.txt" > "$cache/versions.txt.new" || true
  printf '%s\t%s\n' "$key" "$value" >> "$cache/versions.txt.new"
  mv "$cache/versions.txt.new" "$cache/versions.txt"
}

cross_cmake() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release "$@"
}

# zlib is linked statically into libarchive.dll, so the package carries one
# DLL for both and nothing else links zlib (Qt uses its own bundled copy).
# libarchive is a DLL so that the program's find_package(LibArchive) works as
# on Linux: a static archive.h would need LIBARCHIVE_STATIC defined by every
# user, and the static library would drag its link dependencies along.
# libarchive 3.6.2 writes a zip entry's name by converting it to the C
# library's locale first, even for a UTF-8 header. On Windows that locale is
# "C" (or a code page such as CP932), so a name outside it (Japanese under
# "C", Korean under CP932) is lost and the header writer dereferences NULL
# and crashes (upstream issues #1749 and #2233; fixed upstream in 2026).
# The fix here: a name given in UTF-8 goes into a UTF-8 header as it is.
patch_zip_names() {
  python3 - "$1/libarchive/archive_write_set_format_zip.c" <<'PY'
import sys
path = sys.argv[1]
s = open(path, encoding="utf-8").read()
start = "\t\tif (archive_entry_pathname_l(entry, &p, &len, sconv) != 0) {\n"
end = "\t\tif (len > 0)\n\t\t\tarchive_entry_set_pathname(zip->entry, p);\n"
prefix = """\t\tconst char *utf8 = NULL;
\t\tif (strcmp(archive_string_conversion_charset_name(sconv),
\t\t    "UTF-8") == 0)
\t\t\tutf8 = archive_entry_pathname_utf8(entry);
\t\tif (utf8 != NULL)
\t\t\tarchive_entry_set_pathname(zip->entry, utf8);
\t\telse {
"""
if prefix in s:
    sys.exit(0)
i = s.find(start)
j = s.find(end, i)
if i < 0 or j < 0 or s.count(start) != 1:
    sys.exit("archive_write_set_format_zip.c: the name conversion to patch was not found")
j += len(end)
s = s[:i] + prefix + s[i:j] + "\t\t}\n" + s[j:]
open(path, "w", encoding="utf-8").write(s)
PY
}

stage_libs() {
  local prefix="$cache/libs" build="$cache/build/libs"
  rm -rf "$prefix" "$build" "$cache/licenses/libarchive" "$cache/licenses/zlib"
  local zsrc asrc
  zsrc="$(fetch_source zlib zlib1g-dev)"
  asrc="$(fetch_source libarchive libarchive-dev)"

  patch_zip_names "$asrc"

  cross_cmake -S "$zsrc" -B "$build/zlib" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$build/zlib" -j"$jobs" --target zlibstatic
  # zlib's install rule wants the DLL built too; copy the static parts by hand.
  install -D -m644 "$build/zlib/libzlibstatic.a" "$prefix/lib/libzlibstatic.a"
  install -D -m644 "$zsrc/zlib.h" "$prefix/include/zlib.h"
  install -D -m644 "$build/zlib/zconf.h" "$prefix/include/zconf.h"

  local off=() f
  for f in BZip2 LZMA LZO ZSTD LZ4 LIBB2 CNG MBEDTLS NETTLE OPENSSL XATTR ACL ICONV LIBXML2 EXPAT PCREPOSIX; do
    off+=("-DENABLE_$f=OFF")
  done
  # The ZLIB_WINAPI probe runs a test program, which CMake 3.25 answers with
  # a crash when cross-compiling; our zlib is built without WINAPI calls.
  local zlib_a="$prefix/lib/libzlibstatic.a"
  cross_cmake -S "$asrc" -B "$build/libarchive" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_ZLIB=ON -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$zlib_a" \
    -DZLIB_WINAPI=0 -DZLIB_WINAPI_WITH_LIB="$zlib_a" \
    "${off[@]}" -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_TEST=OFF -DENABLE_WERROR=OFF -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build/libarchive" -j"$jobs" --target archive
  # The install rule of 3.6.2 wants archive_static built too: install the
  # DLL, its import library and the headers by hand.
  install -D -m755 "$build/libarchive/bin/libarchive.dll" "$prefix/bin/libarchive.dll"
  install -D -m644 "$build/libarchive/libarchive/libarchive.dll.a" "$prefix/lib/libarchive.dll.a"
  install -D -m644 "$asrc/libarchive/archive.h" "$prefix/include/archive.h"
  install -D -m644 "$asrc/libarchive/archive_entry.h" "$prefix/include/archive_entry.h"

  mkdir -p "$cache/licenses/libarchive" "$cache/licenses/zlib"
  cp "$asrc/COPYING" "$cache/licenses/libarchive/COPYING"
  if [ -e "$zsrc/LICENSE" ]; then cp "$zsrc/LICENSE" "$cache/licenses/zlib/LICENSE"
  else sed -n '/Copyright notice:/,$p' "$zsrc/README" > "$cache/licenses/zlib/LICENSE"; fi
  record_version zlib "Debian source $(basename "$(dirname "$zsrc")"/*.dsc .dsc)"
  record_version libarchive "Debian source $(basename "$(dirname "$asrc")"/*.dsc .dsc)"
  rm -rf "$build"
}

stage_qt() {
  local prefix="$cache/qt" build="$cache/build/qt" src
  # The host's moc, rcc and uic generate the code, so the target Qt must be
  # exactly the host's version.
  local version
  version="$(dpkg-query -W -f='${source:Version}' qt6-base-dev)"
  src="$cache/src/qt6-base"
  if [ ! -e "$src/.unpacked-$version" ]; then
    local tree
    tree="$(fetch_source qt6-base qt6-base-dev)"
    [ -e "$(dirname "$tree")/qt6-base_${version#*:}.dsc" ] || {
      echo "qt6-base $version, the host's version, could not be fetched" >&2
      return 1
    }
    touch "$tree/.unpacked-$version"
    mv "$tree" "$src.tmp" && rm -rf "$src" && mv "$src.tmp" "$src"
  fi
  local features=() f
  # The dfsg tarball drops iaccessible2 and wintab, which accessibility and
  # tablet events on Windows need.
  for f in accessibility tabletevent opengl network sql dbus printsupport concurrent testlib \
           system_zlib system_pcre2 system_harfbuzz system_freetype system_png system_jpeg \
           system_doubleconversion system_libb2 system_sqlite system_textmarkdownreader; do
    features+=("-DFEATURE_$f=OFF")
  done
  # FEATURE_opengl=OFF alone leaves "Dynamic OpenGL" on for Windows, and the
  # windows platform plugin then fails to compile. INPUT_opengl=no is what
  # configure's -no-opengl sets; the two features are named as well because
  # a feature once computed stays in CMakeCache.txt when the input changes.
  features+=(-DINPUT_opengl=no -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF)
  # The direct2d platform plugin compiles the windows plugin's sources a second
  # time, for a plugin that is only loaded on request.
  features+=(-DFEATURE_direct2d=OFF)
  # QtGui builds its DirectWrite font databases only with direct2d, while the
  # windows plugin asks for them by the directwrite features alone: off too,
  # or the plugin does not link (GDI draws the text, Qt 6.4's default).
  features+=(-DFEATURE_directwrite=OFF -DFEATURE_directwrite3=OFF)
  # The build folder is kept until the install has succeeded, so a re-run
  # after a failure goes on where Ninja stopped.
  cross_cmake -S "$src" -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DBUILD_SHARED_LIBS=ON \
    "${features[@]}" > "$cache/build/qt-configure.log" 2>&1 ||
    { tail -n 60 "$cache/build/qt-configure.log" >&2; return 1; }
  grep -E 'Qt Gui|Qt Widgets|Fusion|WindowsVista|Windows \.|Build mode' "$build/config.summary" >&2 || true
  cmake --build "$build" -j"$jobs"
  rm -rf "$prefix"
  cmake --install "$build" >/dev/null

  rm -rf "$cache/licenses/qt"
  mkdir -p "$cache/licenses/qt"
  cp "$src"/LICENSES/* "$cache/licenses/qt/" 2>/dev/null || cp "$src"/LICENSE.* "$cache/licenses/qt/"
  record_version qtbase "$version"
  rm -rf "$build" "$cache/build/qt-configure.log"
}

wine_cmd() {
  local w
  w="$(command -v wine64 || true)"
  [ -n "$w" ] || w=/usr/lib/wine/wine64
  [ -x "$w" ] || return 1
  # A prefix of our own in the cache; no Mono or Gecko prompts.
  WINEPREFIX="$cache/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$w" "$@"
}

# stage_lame, stage_sdl2, stage_ffmpeg: FFmpeg for Windows of our own.
. "$repo/scripts/windows-ffmpeg.sh"

stage_translations() {
  local from=/usr/share/qt6/translations/qtbase_ja.qm
  install -D -m644 "$from" "$cache/translations/qtbase_ja.qm"
  local pkg
  pkg="$(dpkg-query -S "$from" | cut -d: -f1)"
  record_version qtbase_ja.qm "$from from Debian package $pkg $(dpkg-query -W -f='${Version}' "$pkg")"
}

# What the test programs need besides Qt and libarchive: GoogleTest from the
# sources Debian's libgtest-dev ships, and RapidJSON, which is headers only.
stage_testlibs() {
  local prefix="$cache/testlibs" build="$cache/build/gtest"
  rm -rf "$prefix" "$build"
  cross_cmake -S /usr/src/googletest -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$build" -j"$jobs"
  cmake --install "$build" >/dev/null
  mkdir -p "$prefix/include"
  cp -r /usr/include/rapidjson "$prefix/include/"
  record_version googletest "$(dpkg-query -W -f='${Version}' libgtest-dev)"
  record_version rapidjson "$(dpkg-query -W -f='${Version}' rapidjson-dev)"
  rm -rf "$build"
}

main() {
  export -f wine_cmd
  export cache
  install_packages
  local all=(libs translations lame sdl2 ffmpeg testlibs qt material) stages s
  stages=("${all[@]}")
  [ $# -gt 0 ] && stages=("$@")
  for s in "${stages[@]}"; do
    run_stage "$s"
  done
  for s in "${all[@]}"; do
    [ -e "$cache/stamps/$s" ] || break
  done
  [ -e "$cache/stamps/$s" ] && touch "$cache/.complete"
  log "cache: $cache"
  du -sh "$cache"/{libs,qt,ffdeps,ffmpeg,translations,testlibs,licenses} >&2 2>/dev/null || true
  cat "$cache/versions.txt" >&2
}

# Bash reads a script line by line as it runs it; with the call and the exit
# on one line, an edit made during a long build is never run half-read.
main "$@"; exit
