# Linux on i686, with Debian's i686-linux-gnu compilers.
set(KVOND_TRIPLET i686-linux-gnu)
set(KVOND_PROCESSOR i686)
set(KVOND_DEB_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
