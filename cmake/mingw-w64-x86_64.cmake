# Cross-compiling for 64-bit Windows with MinGW-w64 on Debian.
# The posix thread model: the win32 one has no std::thread, std::mutex or
# std::condition_variable in GCC 12.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot and the cache that
# scripts/windows-deps.sh fills, never from the host's /usr; programs (moc,
# rcc, ...) are the host's.
if(DEFINED ENV{SONARO_WIN_CACHE})
  set(SONARO_WIN_CACHE "$ENV{SONARO_WIN_CACHE}")
else()
  set(SONARO_WIN_CACHE /work/cache/win64)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${SONARO_WIN_CACHE}/libs ${SONARO_WIN_CACHE}/qt
    ${SONARO_WIN_CACHE}/testlibs ${SONARO_WIN_CACHE}/ffmpeg)
# pkg-config finds our FFmpeg for Windows (for the measuring worker), and
# never the build machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${SONARO_WIN_CACHE}/ffmpeg/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
