# Shared by the mingw-w64 toolchain files; DORODURUR_MINGW_PREFIX names the
# target (i686-w64-mingw32 or x86_64-w64-mingw32).
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: its libstdc++ has std::mutex, which GoogleTest
# needs; -static below links winpthreads into the program too.
set(CMAKE_C_COMPILER ${DORODURUR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DORODURUR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DORODURUR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DORODURUR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file that runs on a clean Windows: no libgcc, libstdc++ or
# winpthreads DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the test programs under wine, in a prefix inside the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh)
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
