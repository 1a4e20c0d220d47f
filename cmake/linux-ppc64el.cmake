# Linux on little-endian 64-bit POWER, with Debian's powerpc64le-linux-gnu compilers.
set(KVOND_TRIPLET powerpc64le-linux-gnu)
set(KVOND_PROCESSOR ppc64le)
set(KVOND_DEB_ARCH ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
