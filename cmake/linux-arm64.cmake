# Cross-compiling for Linux on aarch64 with Debian's aarch64-linux-gnu compilers. The
# program is linked statically, so that it runs on any Linux of that machine
# (and under qemu-user here) with nothing beside it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(KVOND_DEB_ARCH arm64 CACHE STRING "The Debian architecture of the packages")
set(KVOND_STATIC ON CACHE BOOL "Link the program statically")
