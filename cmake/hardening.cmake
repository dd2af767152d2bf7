# Debian's hardened build flags (stack protector, FORTIFY_SOURCE, full RELRO
# with BIND_NOW, PIE), as `dpkg-buildflags` gives them with hardening=+all.
# The Debian package build passes the same flags itself, through the
# environment; this is for a release build made by hand.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# Optimisation and debug information stay the build type's.
string(REGEX REPLACE "(^| )-(O[0-9s]|g)( |$)" " " flags_CXXFLAGS "${flags_CXXFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${flags_CPPFLAGS} ${flags_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${flags_LDFLAGS}")
string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${flags_LDFLAGS}")
