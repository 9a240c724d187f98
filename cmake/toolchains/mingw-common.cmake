# Shared by the MinGW-w64 toolchain files: set TARVIC_MINGW_TRIPLE before including.
# Debian's posix-thread compilers (the win32-thread ones lack std::thread); everything is
# linked statically, so the DLL and the programs import only Windows' own DLLs. Programs
# run under Wine, through cmake/wine-run.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TARVIC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVIC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVIC_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVIC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static archives only: otherwise FindOpenMP picks libgomp's import library, and the DLL
# would need libgomp-1.dll beside it. (Set after the platform's own choice, which a
# toolchain file cannot override directly.)
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/static-libraries.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../wine-run)

set(TARVIC_GTEST_FROM_SOURCE ON CACHE BOOL "")
