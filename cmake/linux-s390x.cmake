# Linux on s390x, with Debian's s390x-linux-gnu compilers.
set(KVOND_TRIPLET s390x-linux-gnu)
set(KVOND_PROCESSOR s390x)
set(KVOND_DEB_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
