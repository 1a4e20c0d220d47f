# Linux on aarch64, with Debian's aarch64-linux-gnu compilers.
set(KVOND_TRIPLET aarch64-linux-gnu)
set(KVOND_PROCESSOR aarch64)
set(KVOND_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
