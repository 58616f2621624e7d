# Cross-compiles the client library and its 64-bit hosts for x86-64 Windows with mingw-w64;
# programs built here run under 64-bit Wine (the wrapper's win64 prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The win32 thread model, as in the 32-bit build: its static C++ runtime needs nothing newer
# than Windows XP x64 (threads in the tests: tests/support/win32_thread.h).
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(ORVANE_WINE_ARCH win64)
set(CMAKE_CROSSCOMPILING_EMULATOR env ORVANE_WINE_ARCH=win64 ${CMAKE_CURRENT_LIST_DIR}/../scripts/winerun.sh)
