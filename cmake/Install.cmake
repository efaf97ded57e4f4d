# Installation: the server, its manual pages (compressed), the documentation, an example
# settings file, the log's logrotate rule, the spool directory and the systemd unit. Everything
# belongs to the component "server", which is also what the Debian package holds.
#
# The settings file, the logrotate rule and the spool directory are where the server and
# logrotate look for them, /etc and /var, whatever the prefix. The unit goes to
# /lib/systemd/system for the prefix /usr (as a distribution's package puts it) and to
# <prefix>/lib/systemd/system otherwise, with its ExecStart naming the installed program.
# "install" builds nothing: build the server first.
include(GNUInstallDirs)

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(ZEPLPD_SETTINGS_DIR /etc/ZepLPDServer)
set(ZEPLPD_SPOOL_DIR /var/spool/ZepLPDServer)
set(ZEPLPD_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zeplpdserver)

# Manual pages and the Debian changelog are installed compressed, as Debian's policy asks;
# -n keeps the name and time out, so that the same text gives the same bytes.
find_program(ZEPLPD_GZIP gzip REQUIRED)
set(ZEPLPD_COMPRESSED "")
foreach(source man/ZepLPDServer.8 man/ZepLPDServer.reg.5 dist/debian/changelog)
    get_filename_component(name ${source} NAME)
    if(name STREQUAL "changelog")
        set(name changelog.Debian)
    endif()
    set(output ${CMAKE_CURRENT_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/compressed
        COMMAND ${ZEPLPD_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${output}
        DEPENDS ${source} VERBATIM)
    list(APPEND ZEPLPD_COMPRESSED ${output})
endforeach()
add_custom_target(zeplpd_compressed_docs ALL DEPENDS ${ZEPLPD_COMPRESSED})

install(TARGETS ZepLPDServer RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
# A staged install (DESTDIR, as a package is made) strips the program as Debian's packages are
# stripped: no symbols, no compiler notes.
install(CODE "
if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/ZepLPDServer\"
        COMMAND_ERROR_IS_FATAL ANY)
endif()
" COMPONENT server)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/compressed/ZepLPDServer.8.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/compressed/ZepLPDServer.reg.5.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT server)
install(FILES README.md dist/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/compressed/changelog.Debian.gz
    DESTINATION ${ZEPLPD_DOC_DIR} COMPONENT server)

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

# The log's rotation, with the package's user and group.
file(INSTALL "${ZEPLPD_DIST_DIR}/logrotate" DESTINATION /etc/logrotate.d
    RENAME zeplpdserver FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Spooled jobs and the log are private. A staged install (DESTDIR, as a package is made) ships
# the directory with the usual mode; the package gives it to the service's user when it is
# installed. An install into this system makes it root's only.
message(STATUS "Installing: $ENV{DESTDIR}${ZEPLPD_SPOOL_DIR}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${ZEPLPD_SPOOL_DIR}")
if("$ENV{DESTDIR}" STREQUAL "")
    file(CHMOD "${ZEPLPD_SPOOL_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
else()
    file(CHMOD "$ENV{DESTDIR}${ZEPLPD_SPOOL_DIR}" DIRECTORY_PERMISSIONS
        OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()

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
