# The release build, which the Debian package is made from, takes Debian's hardening flags from
# dpkg-buildflags: fortified functions, the stack protector, control-flow protection, format
# checks, relro and bind-now (PIE is the compiler's default). The build type keeps its own
# optimisation; dpkg-buildflags' -O and -g are left out (the package's program is stripped).
find_program(ZEPLPD_DPKG_BUILDFLAGS dpkg-buildflags)
# Debian's flags are for its own targets: a cross build for Windows takes none.
if(ZEPLPD_DPKG_BUILDFLAGS AND NOT WIN32)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${ZEPLPD_DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(O.*|g)$")
        set(ZEPLPD_DEB_${kind} ${flags})
    endforeach()
    add_compile_options("$<$<CONFIG:Release>:${ZEPLPD_DEB_CPPFLAGS};${ZEPLPD_DEB_CXXFLAGS}>")
    add_link_options("$<$<CONFIG:Release>:${ZEPLPD_DEB_LDFLAGS}>")
endif()
