# Cross build of the engine and the unpack tool for 32-bit x86 Linux (i686), with Debian's
# i686-linux-gnu compilers. It exists to count the instructions of the engine's 32-bit code, the
# code the shipped executable runs, under valgrind in the emulated machine (bench/i686_count):
# no test runs it, and it is linked statically so the guest needs no 32-bit libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Code that is not position-independent, like the shipped MinGW build's (Windows relocates an
# executable with its relocation table): Debian's compilers make PIE by default, which on i686
# takes a register for the global offset table wherever a loop reaches a global.
set(CMAKE_C_FLAGS_INIT -fno-pie)
set(CMAKE_CXX_FLAGS_INIT -fno-pie)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -no-pie")
