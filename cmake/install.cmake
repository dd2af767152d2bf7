# Where `cmake --install` puts the programs, and the .deb that `cpack` makes.
include(GNUInstallDirs)

if(WIN32)
  install(TARGETS dorodurur dorodurur-check RUNTIME DESTINATION .)
  return()
endif()

install(TARGETS dorodurur dorodurur-check dorodurur-responder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The window in the desktop's menus, with the application icon.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/dorodurur.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/res/mainicon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME dorodurur.png)

# The responder as a service. Its paths are filled in at install time, since
# cpack installs under another prefix than the one configured. systemd looks
# in <prefix>/lib/systemd/system for both /usr and /usr/local, whatever the
# library directory is called.
install(CODE "
  set(DORODURUR_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(DORODURUR_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/dorodurur-responder.service\"
                 \"${CMAKE_BINARY_DIR}/packaging/dorodurur-responder.service\" @ONLY)
  file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/dorodurur-responder.service\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
")
install(FILES ${PROJECT_SOURCE_DIR}/docs/responder.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dorodurur)
set(CPACK_PACKAGE_VENDOR dorodurur)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UDP port 5060 reachability probe and its responder")
set(CPACK_PACKAGE_DESCRIPTION "dorodurur sends one UDP probe to a server's port 5060 per button \
press and shows the reply. dorodurur-responder is the server that answers it with the address and \
port it saw.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "dorodurur developers <dorodurur@example.org>")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
