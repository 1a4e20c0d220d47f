# Linux on 64-bit RISC-V, with Debian's riscv64-linux-gnu compilers.
set(KVOND_TRIPLET riscv64-linux-gnu)
set(KVOND_PROCESSOR riscv64)
set(KVOND_DEB_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
