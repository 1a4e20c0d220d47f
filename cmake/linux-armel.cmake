# Linux on 32-bit ARM with soft floating point (ARMv5TE and later), with Debian's arm-linux-gnueabi compilers.
set(KVOND_TRIPLET arm-linux-gnueabi)
set(KVOND_PROCESSOR arm)
set(KVOND_DEB_ARCH armel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
