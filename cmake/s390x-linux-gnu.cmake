# Big-endian 64-bit Linux: Debian's g++-s390x-linux-gnu, run under qemu-s390x.
set(KORBO_CROSS_TRIPLET s390x-linux-gnu)
set(KORBO_CROSS_PROCESSOR s390x)
set(KORBO_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
