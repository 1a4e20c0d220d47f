# What every other-machine toolchain shares: Debian's cross compilers of
# KVOND_TRIPLET for KVOND_PROCESSOR, packages for KVOND_DEB_ARCH. The
# program is linked statically, so that it runs on any Linux of that machine
# (and under qemu-user here) with nothing beside it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KVOND_PROCESSOR})
set(CMAKE_C_COMPILER ${KVOND_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KVOND_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KVOND_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(KVOND_DEB_ARCH ${KVOND_DEB_ARCH} CACHE STRING "The Debian architecture of the packages")
set(KVOND_STATIC ON CACHE BOOL "Link the program statically")
