# The texts of the service's events come from one message source, platform/EventMessages.mc.
# Windows: the message compiler and the resource compiler make it the program's message table,
# which the event source's EventMessageFile names. POSIX: cmake/EventMessageTable.cmake makes
# it the table of syslog texts that platform/posix/EventText.cpp includes.
set(ZEPLPD_EVENT_MESSAGES ${PROJECT_SOURCE_DIR}/platform/EventMessages.mc)
set(ZEPLPD_EVENT_MESSAGES_DIR ${CMAKE_BINARY_DIR}/event-messages)
file(MAKE_DIRECTORY ${ZEPLPD_EVENT_MESSAGES_DIR})

if(WIN32)
    find_program(ZEPLPD_WINDMC NAMES x86_64-w64-mingw32-windmc windmc REQUIRED)
    find_program(ZEPLPD_WINDRES NAMES ${CMAKE_RC_COMPILER} x86_64-w64-mingw32-windres windres
                 REQUIRED)
    # windmc writes EventMessages.rc, EventMessages.h and one binary table per language, which
    # the .rc names relative to its own folder.
    add_custom_command(
        OUTPUT ${ZEPLPD_EVENT_MESSAGES_DIR}/EventMessages.rc
               ${ZEPLPD_EVENT_MESSAGES_DIR}/MSG00409.bin
        COMMAND ${ZEPLPD_WINDMC} -r ${ZEPLPD_EVENT_MESSAGES_DIR} -h ${ZEPLPD_EVENT_MESSAGES_DIR}
                ${ZEPLPD_EVENT_MESSAGES}
        DEPENDS ${ZEPLPD_EVENT_MESSAGES}
        COMMENT "Compiling the event messages")
    add_custom_command(
        OUTPUT ${ZEPLPD_EVENT_MESSAGES_DIR}/EventMessages.res.o
        COMMAND ${ZEPLPD_WINDRES} -I ${ZEPLPD_EVENT_MESSAGES_DIR}
                -i ${ZEPLPD_EVENT_MESSAGES_DIR}/EventMessages.rc
                -o ${ZEPLPD_EVENT_MESSAGES_DIR}/EventMessages.res.o
        DEPENDS ${ZEPLPD_EVENT_MESSAGES_DIR}/EventMessages.rc
                ${ZEPLPD_EVENT_MESSAGES_DIR}/MSG00409.bin
        COMMENT "Making the message table resource")
    target_sources(ZepLPDServer PRIVATE ${ZEPLPD_EVENT_MESSAGES_DIR}/EventMessages.res.o)
else()
    add_custom_command(
        OUTPUT ${ZEPLPD_EVENT_MESSAGES_DIR}/EventMessages.inc
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${ZEPLPD_EVENT_MESSAGES}
                -DOUTPUT=${ZEPLPD_EVENT_MESSAGES_DIR}/EventMessages.inc
                -P ${PROJECT_SOURCE_DIR}/cmake/EventMessageTable.cmake
        DEPENDS ${ZEPLPD_EVENT_MESSAGES} ${PROJECT_SOURCE_DIR}/cmake/EventMessageTable.cmake
        COMMENT "Making the table of event texts")
    target_sources(zeplpd_platform PRIVATE ${ZEPLPD_EVENT_MESSAGES_DIR}/EventMessages.inc)
    target_include_directories(zeplpd_platform PRIVATE ${ZEPLPD_EVENT_MESSAGES_DIR})
endif()
