# Linux on 32-bit ARM with hardware floating point (ARMv7), with Debian's arm-linux-gnueabihf compilers.
set(KVOND_TRIPLET arm-linux-gnueabihf)
set(KVOND_PROCESSOR arm)
set(KVOND_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
