# Cross-compiling for Linux on i686 with Debian's i686-linux-gnu compilers. The
# program is linked statically, so that it runs on any Linux of that machine
# (and under qemu-user here) with nothing beside it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(KVOND_DEB_ARCH i386 CACHE STRING "The Debian architecture of the packages")
set(KVOND_STATIC ON CACHE BOOL "Link the program statically")
