# Linux on little-endian 64-bit MIPS, with Debian's mips64el-linux-gnuabi64 compilers.
set(KVOND_TRIPLET mips64el-linux-gnuabi64)
set(KVOND_PROCESSOR mips64)
set(KVOND_DEB_ARCH mips64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
