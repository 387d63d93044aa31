# Cross-compiles wyn for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model, so std::thread and std::mutex exist for the tests).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests run under wine (Debian's wine64, started through its `wine` launcher).
find_program(WYN_WINE NAMES wine64 wine)
if(WYN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WYN_WINE})
endif()
