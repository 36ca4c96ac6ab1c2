# Cross build for 32-bit Windows with the MinGW-w64 i686 compilers, POSIX-threads variant:
# the win32-threads variant has no std::mutex, which GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# This build is what ships. Its tests are built but run only where 32-bit Windows code can run
# (a Windows machine, or Wine on a kernel with IA-32 emulation): see the win64 build.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)

# The prefix of a C name's symbol, for link options that take a symbol (--require-defined):
# 32-bit Windows C names carry a leading underscore.
set(BRUNELAQUE_SYMBOL_PREFIX "_")
