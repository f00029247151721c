# 32-bit x86 Linux: Debian's g++-i686-linux-gnu, run under qemu-i386.
set(KORBO_CROSS_TRIPLET i686-linux-gnu)
set(KORBO_CROSS_PROCESSOR i686)
set(KORBO_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
