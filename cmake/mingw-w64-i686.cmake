# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (posix threads).
set(KVOND_MINGW_TRIPLET i686-w64-mingw32)
set(KVOND_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-cross.cmake)
