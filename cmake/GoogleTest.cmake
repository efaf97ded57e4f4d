# GoogleTest: the installed libraries for a native build; for a cross build, the sources of
# Debian's package googletest built with the project's compiler.
if(CMAKE_CROSSCOMPILING)
    set(ZEPLPD_GOOGLETEST_SOURCE /usr/src/googletest
        CACHE PATH "GoogleTest's sources for a cross build")
    if(NOT EXISTS ${ZEPLPD_GOOGLETEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "No GoogleTest sources in ${ZEPLPD_GOOGLETEST_SOURCE}: "
                            "install the package googletest (scripts/deps --windows)")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${ZEPLPD_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest
                     EXCLUDE_FROM_ALL SYSTEM)
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)
