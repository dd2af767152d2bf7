# Cross-compiles the Windows build with Debian's mingw-w64 i686 toolchain:
# a 32-bit PE, linked statically so the .exe needs no DLL beyond Windows'
# own. Test programs run under wine (see cmake/wine_run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(DORODURUR_MINGW_PREFIX i686-w64-mingw32)
# The win32 thread model: the program has one thread and needs no
# winpthreads DLL, so static linking stays clean.
set(CMAKE_C_COMPILER ${DORODURUR_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${DORODURUR_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${DORODURUR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DORODURUR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the test programs through wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh)
