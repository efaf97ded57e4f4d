# The Windows installer, ZepLPDServer-<version>.msi in the build folder, made with wixl
# (Debian's package wixl) from dist/windows/ZepLPDServer.wxs and the program just built.
find_program(ZEPLPD_WIXL wixl REQUIRED)
set(ZEPLPD_MSI ${CMAKE_BINARY_DIR}/ZepLPDServer-${PROJECT_VERSION}.msi)
set(ZEPLPD_WXS ${PROJECT_SOURCE_DIR}/dist/windows/ZepLPDServer.wxs)
# The product code follows from the version alone (a name-based UUID under the upgrade code).
string(UUID ZEPLPD_PRODUCT_CODE NAMESPACE 67d8f7d9-512c-4889-b6f7-a5357161d34b
       NAME "ZepLPDServer ${PROJECT_VERSION}" TYPE SHA1 UPPER)
add_custom_command(
    OUTPUT ${ZEPLPD_MSI}
    COMMAND ${ZEPLPD_WIXL} -a x64 -D Version=${PROJECT_VERSION}
            -D ProductCode=${ZEPLPD_PRODUCT_CODE} -D ProgramFile=$<TARGET_FILE_NAME:ZepLPDServer> -o ${ZEPLPD_MSI} ${ZEPLPD_WXS}
    DEPENDS ZepLPDServer ${ZEPLPD_WXS}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:ZepLPDServer>
    COMMENT "Making ZepLPDServer-${PROJECT_VERSION}.msi with wixl"
    VERBATIM)
add_custom_target(msi ALL DEPENDS ${ZEPLPD_MSI})
