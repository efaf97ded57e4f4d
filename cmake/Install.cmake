# Installation: the server, its manual pages, an example settings file, the spool directory and
# the systemd unit. Everything belongs to the component "server", which is also what the Debian
# package holds.
#
# The settings file and the spool directory are where the server looks for them, /etc and /var,
# whatever the prefix. The unit goes to /lib/systemd/system for the prefix /usr (as a
# distribution's package puts it) and to <prefix>/lib/systemd/system otherwise, with its
# ExecStart naming the installed program.
include(GNUInstallDirs)

set(ZEPLPD_SETTINGS_DIR /etc/ZepLPDServer)
set(ZEPLPD_SPOOL_DIR /var/spool/ZepLPDServer)

install(TARGETS ZepLPDServer RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
install(FILES man/ZepLPDServer.8 DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)
install(FILES man/ZepLPDServer.reg.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT server)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT server)

# Install-time values for the code below.
install(CODE "
set(ZEPLPD_DIST_DIR \"${CMAKE_CURRENT_SOURCE_DIR}/dist\")
set(ZEPLPD_UNIT_FILE \"${CMAKE_CURRENT_BINARY_DIR}/ZepLPDServer.service\")
set(ZEPLPD_SETTINGS_DIR \"${ZEPLPD_SETTINGS_DIR}\")
set(ZEPLPD_SPOOL_DIR \"${ZEPLPD_SPOOL_DIR}\")
set(ZEPLPD_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
" COMPONENT server)

install(CODE [[
# The settings file is the administrator's: an existing one is never replaced.
if(EXISTS "$ENV{DESTDIR}${ZEPLPD_SETTINGS_DIR}/registry.reg")
    message(STATUS "Keeping: $ENV{DESTDIR}${ZEPLPD_SETTINGS_DIR}/registry.reg")
else()
    file(INSTALL "${ZEPLPD_DIST_DIR}/registry.reg" DESTINATION "${ZEPLPD_SETTINGS_DIR}"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# Spooled jobs and the log are for root only.
message(STATUS "Installing: $ENV{DESTDIR}${ZEPLPD_SPOOL_DIR}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${ZEPLPD_SPOOL_DIR}")
file(CHMOD "$ENV{DESTDIR}${ZEPLPD_SPOOL_DIR}"
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(unit_dir /lib/systemd/system)
else()
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
file(READ "${ZEPLPD_DIST_DIR}/ZepLPDServer.service" unit)
cmake_path(ABSOLUTE_PATH ZEPLPD_SBINDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
    OUTPUT_VARIABLE program_dir)
string(REPLACE "\"/usr/sbin/ZepLPDServer\"" "\"${program_dir}/ZepLPDServer\"" unit "${unit}")
file(WRITE "${ZEPLPD_UNIT_FILE}" "${unit}")
file(INSTALL "${ZEPLPD_UNIT_FILE}" DESTINATION "${unit_dir}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
]] COMPONENT server)

include(${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake)
