# Cross build for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The posix thread model: GoogleTest needs std::thread and std::mutex. The server's own waits
# are Win32 kernel objects all the same: this runtime's std::atomic::wait and stop-token waits
# hang under Wine.
if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
    set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
endif()
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# One .exe that imports only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The test programs run under Wine (see CMakeLists.txt for the prefix they run in).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
