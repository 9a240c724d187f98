# 32-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-i686-posix). cmake/TarvicFlags.cmake
# adds -msse2 -mfpmath=sse. Programs are large-address-aware, as a 32-bit host on 64-bit
# Windows is, so that records above 2 GB occur in the tests too.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARVIC_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
