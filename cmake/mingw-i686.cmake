# The shipped Windows build: a 32-bit PE from Debian's mingw-w64 i686
# toolchain (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DORODURUR_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
