# The same Windows sources as a 64-bit PE (g++-mingw-w64-x86-64), for running
# the Windows tests under wine on machines that cannot execute 32-bit code.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DORODURUR_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
