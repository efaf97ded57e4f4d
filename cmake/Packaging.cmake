# The Debian package, made with `cpack -G DEB` in a release build once the server and the
# compressed documents are built. It holds the component "server" of cmake/Install.cmake under
# the prefix /usr, declares the settings file a conffile, and carries
# the maintainer scripts of dist/debian. Its dependencies are computed from the program with
# dpkg-shlibdeps, plus what the maintainer scripts call.
set(CPACK_PACKAGE_VENDOR Zep)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "line printer daemon (RFC 1179) for local printers")
set(CPACK_PACKAGE_DESCRIPTION
"ZepLPDServer receives print jobs from other hosts over the LPD protocol
(TCP port 515), spools them and copies each job's data unchanged to a local
output device such as a USB printer, a parallel port or a file. Its clients
are lpr (BSD, LPRng), CUPS and Windows. It runs as a systemd service and
keeps its settings in a registry-export file, /etc/ZepLPDServer/registry.reg.")
set(CPACK_PACKAGE_CONTACT
    "ZepLPDServer maintainers <maintainers@users.noreply.c-seed-4bf8c76d.example>")

set(CPACK_GENERATOR DEB)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};server;/")

set(CPACK_DEBIAN_PACKAGE_NAME zeplpdserver)
set(CPACK_DEBIAN_PACKAGE_RELEASE 2)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/conffiles
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
