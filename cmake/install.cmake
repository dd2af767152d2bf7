# Where `cmake --install` puts the programs and their files, as debian/
# packages them: the window (and the check) in bin/, the responder, a
# daemon, in sbin/.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS dorodurur dorodurur-check RUNTIME DESTINATION .)
  return()
endif()

install(TARGETS dorodurur RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET dorodurur-check)
  install(TARGETS dorodurur-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS dorodurur-responder RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# The window in the desktop's menus and software centres, with its icons.
set(dorodurur_app_id org.example.dorodurur)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${dorodurur_app_id}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${dorodurur_app_id}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 48 64 128)
  install(FILES ${PROJECT_SOURCE_DIR}/res/icons/dorodurur-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME dorodurur.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/res/icons/dorodurur.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Man pages: the window's is written by hand (it has no options to list);
# the others are made from --help, so they cannot drift from the programs,
# with the sections --help has not (files, examples) from man/<program>.h2m.
install(FILES ${PROJECT_SOURCE_DIR}/man/dorodurur.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
find_program(HELP2MAN help2man)
if(HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  function(dorodurur_man_page target section summary)
    set(page ${CMAKE_BINARY_DIR}/man/${target}.${section})
    set(include ${PROJECT_SOURCE_DIR}/man/${target}.h2m)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=${section}
              --name=${summary} --include=${include} --output=${page} $<TARGET_FILE:${target}>
      DEPENDS ${target} ${include}
      VERBATIM)
    add_custom_target(${target}-man ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endfunction()
  dorodurur_man_page(dorodurur-responder 8 "answer UDP port checks with the address and port seen")
  if(TARGET dorodurur-check)
    dorodurur_man_page(dorodurur-check 1 "check UDP to a probe server's port from the command line")
  endif()
else()
  message(STATUS "help2man not found: no man pages for the responder and the check")
endif()

# The responder as a service: for /usr where this system's systemd keeps its
# units (/lib/systemd/system on Debian 12), else <prefix>/lib/systemd/system,
# where systemd looks for /usr/local too. The path to the program is filled
# in at install time.
set(DORODURUR_UNIT_DIR "\${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  find_package(PkgConfig REQUIRED)
  pkg_get_variable(system_unit_dir systemd systemdsystemunitdir)
  if(system_unit_dir)
    set(DORODURUR_UNIT_DIR ${system_unit_dir})
  endif()
endif()
install(CODE "
  set(DORODURUR_SBINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/dorodurur-responder.service\"
                 \"${CMAKE_BINARY_DIR}/packaging/dorodurur-responder.service\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/dorodurur-responder.service\"
       DESTINATION \"${DORODURUR_UNIT_DIR}\")
")
