# Cross-building for another Linux machine with Debian's g++ for it; the
# toolchain file of each machine names it and includes this one. The
# programs and the unit tests are linked statically, so that Debian's
# qemu-user runs them as `qemu-ARCH PROGRAM ARGS` with no target root and
# no binfmt registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KORBO_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${KORBO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KORBO_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KORBO_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
find_program(KORBO_QEMU ${KORBO_CROSS_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORBO_QEMU})
